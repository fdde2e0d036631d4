/*
 * Checks maskCommandLinePassword, which copies a command line into a bounded buffer with each
 * password character turned into '*'. The table pairs lines with their published form. Each line
 * and its masked copy are then both parsed, with resetRunState before each parse because parsing
 * fills the shared g_options. The other switches must come out the same, and the password must
 * keep its length.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "run/command_line.h"
#include "run/run_state.h"

// What the module publishes as "sfxcmd": the same line, password hidden, and
// still parsing to the same switches apart from the password's characters.
TEST(PublishedCommandLine, HidesEveryPasswordAndNothingElse) {
  struct Case {
    const char* line;
    const char* published;
  } const cases[] = {
      {"setup.exe -psecret -s2", "setup.exe -p****** -s2"},
      {"setup.exe /Psecret", "setup.exe /P******"},
      {"setup.exe \"-pmy pass\" -dC:\\x", "setup.exe \"-p*******\" -dC:\\x"},
      {"setup.exe -p\"a b\"c", "setup.exe -p\"***\"*"},
      {"\"C:\\a -pb\\setup.exe\" -sp-pnot -d\"-px\"", "\"C:\\a -pb\\setup.exe\" -sp-pnot -d\"-px\""},
      {"setup.exe -p", "setup.exe -p"},
      {"setup.exe\t-pa\t-pbb", "setup.exe\t-p*\t-p**"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char out[256];
    maskCommandLinePassword(c.line, out, sizeof out);
    EXPECT_STREQ(c.published, out) << c.line;
    // The switches other than the password survive.
    resetRunState();
    parseCommandLine(c.line);
    // Copied out before the next reset zeroes g_options.
    ExtractOptions original = g_options;
    resetRunState();
    parseCommandLine(out);
    EXPECT_EQ(std::string(original.destination), g_options.destination) << c.line;
    EXPECT_EQ(original.silentMode, g_options.silentMode) << c.line;
    EXPECT_EQ(std::string(original.setupParameters), g_options.setupParameters) << c.line;
    EXPECT_EQ(std::strlen(original.password), std::strlen(g_options.password)) << c.line;
  }
  resetRunState();
}

TEST(PublishedCommandLine, StaysInsideItsBuffer) {
  char out[8];
  std::memset(out, 'Z', sizeof out);
  // Only 6 of the 8 bytes are offered: "setup" plus its terminator fills them, so out[6] must
  // still hold the 'Z' fill.
  maskCommandLinePassword("setup.exe -psecret", out, 6);
  EXPECT_STREQ("setup", out);
  EXPECT_EQ('Z', out[6]);
}
