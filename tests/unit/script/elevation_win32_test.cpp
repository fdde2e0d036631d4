// The hand-over to the elevated copy: what its command line holds, and that
// the values arrive whole, whatever they contain, and only once.
#include "script/elevation.h"

#include <gtest/gtest.h>

#include <string>

#include "run/command_line.h"
#include "run/run_state.h"
#include "util/strings.h"

namespace {

TEST(ElevationHandOver, ValuesTravelOutsideTheCommandLine) {
  resetRunState();
  const char* folder = "C:\\Saved\" -pstolen \"-dD:\\elsewhere";
  copyString(g_options.password, "sec ret\"", sizeof g_options.password);
  copyString(g_options.setupParameters, "/q \"-s1\"", sizeof g_options.setupParameters);
  char sw[96];
  ASSERT_TRUE(publishElevatedValues(folder, sw, sizeof sw));
  std::string line = std::string("setup.exe -el -s2 ") + sw;
  EXPECT_EQ(std::string::npos, line.find("sec"));
  EXPECT_EQ(std::string::npos, line.find("Saved"));

  // The elevated copy's side.
  resetRunState();
  parseCommandLine(line.c_str());
  EXPECT_TRUE(g_options.elevated);
  EXPECT_EQ(2, g_options.silentMode);
  EXPECT_STREQ("", g_options.destination);
  ASSERT_TRUE(receiveElevatedValues());
  EXPECT_STREQ(folder, g_options.destination);
  EXPECT_STREQ("sec ret\"", g_options.password);
  EXPECT_STREQ("/q \"-s1\"", g_options.setupParameters);

  // Read once: the block is wiped.
  ASSERT_TRUE(receiveElevatedValues());
  EXPECT_STREQ("", g_options.password);
  EXPECT_STREQ("", g_options.destination);

  withdrawElevatedValues();
  resetRunState();
  copyString(g_options.elevationChannel, sw + 4, sizeof g_options.elevationChannel);
  EXPECT_FALSE(receiveElevatedValues());
  resetRunState();
}

}  // namespace
