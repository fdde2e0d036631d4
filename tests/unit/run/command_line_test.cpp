/*
 * Checks how parseCommandLine fills the shared g_options from one command line: destination,
 * password, setup parameters, silent mode, and elevation with its channel name. The tables show
 * the rules: a switch may start with '-' or '/' in either letter case, and the first word is the
 * program's name and is skipped. Double quotes join words, unknown switches are ignored, a later
 * switch of a kind replaces an earlier one, and overlong values are cut. parse resets the state
 * first, so each case starts from zeroed records.
 */
#include "run/command_line.h"

#include <gtest/gtest.h>

#include <string>

#include "run/run_state.h"

namespace {

struct Parsed {
  std::string destination, password, setup;
  int silent;
  bool fromCommandLine, elevated;
};

Parsed parse(const char* line) {
  resetRunState();
  parseCommandLine(line);
  return {g_options.destination, g_options.password, g_options.setupParameters,
          g_options.silentMode, g_options.silentFromCommandLine, g_options.elevated};
}

// A channel name is kept only without spaces or backslashes, so "..\\x" and "Global\\x" are
// refused. A refused or empty name also leaves elevated false.
TEST(CommandLine, ElevationChannelNames) {
  struct Case {
    const char* line;
    bool elevated;
    const char* channel;
  } cases[] = {
      {"setup.exe -el -s2 -el:VylSFX-1f-ab09", true, "VylSFX-1f-ab09"},
      {"setup.exe -el:", false, ""},
      {"setup.exe \"-el:a b\"", false, ""},
      {"setup.exe -el:..\\x", false, ""},
      {"setup.exe -el:Global\\x", false, ""},
  };
  for (const Case& c : cases) {
    resetRunState();
    parseCommandLine(c.line);
    EXPECT_EQ(c.elevated, g_options.elevated) << c.line;
    EXPECT_STREQ(c.channel, g_options.elevationChannel) << c.line;
  }
  resetRunState();
  // A 64-character name is refused too.
  parseCommandLine(("setup.exe -el:" + std::string(64, 'a')).c_str());
  EXPECT_STREQ("", g_options.elevationChannel);
}

TEST(CommandLine, Switches) {
  struct Case {
    const char* line;
    Parsed expected;
  };
  // Malformed switches are dropped whole: "-s3" and "-elx" set nothing, while "-s2xyz" still reads
  // as 2. silentFromCommandLine is set only with an accepted -s.
  const Case cases[] = {
      {"setup.exe", {"", "", "", 0, false, false}},
      {"setup.exe \"-dC:\\Program Files\\App\"", {"C:\\Program Files\\App", "", "", 0, false, false}},
      {"setup.exe -d\"C:\\My Apps\"", {"C:\\My Apps", "", "", 0, false, false}},
      {"setup.exe /DC:\\x", {"C:\\x", "", "", 0, false, false}},
      {"setup.exe -s", {"", "", "", 1, true, false}},
      {"setup.exe /S1", {"", "", "", 1, true, false}},
      {"setup.exe -s2", {"", "", "", 2, true, false}},
      {"setup.exe -s2xyz", {"", "", "", 2, true, false}},
      {"setup.exe -s3", {"", "", "", 0, false, false}},
      {"setup.exe -el", {"", "", "", 0, false, true}},
      {"setup.exe -elx", {"", "", "", 0, false, false}},
      {"setup.exe /El", {"", "", "", 0, false, true}},
      {"setup.exe -p", {"", "", "", 0, false, false}},
      {"setup.exe -pone -ptwo", {"", "two", "", 0, false, false}},
      {"setup.exe \"-spa b\" -x unknown", {"", "", "a b", 0, false, false}},
      {"\"C:\\Program Files\\setup.exe\" -s", {"", "", "", 1, true, false}},
      {"\"C:\\dir -s2\\setup.exe\"", {"", "", "", 0, false, false}},
      {"  setup.exe\t-s1\t -dX  ", {"X", "", "", 1, true, false}},
      {"-s2", {"", "", "", 0, false, false}},  // the program's own name
      {"", {"", "", "", 0, false, false}},
      {"setup.exe -el -s2 \"-dC:\\A B\" \"-pp w\" \"-sp/q x\"",
       {"C:\\A B", "p w", "/q x", 2, true, true}},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.line);
    EXPECT_EQ(p.destination, c.expected.destination) << c.line;
    EXPECT_EQ(p.password, c.expected.password) << c.line;
    EXPECT_EQ(p.setup, c.expected.setup) << c.line;
    EXPECT_EQ(p.silent, c.expected.silent) << c.line;
    EXPECT_EQ(p.fromCommandLine, c.expected.fromCommandLine) << c.line;
    EXPECT_EQ(p.elevated, c.expected.elevated) << c.line;
  }
}

TEST(CommandLine, LongValuesAreCut) {
  std::string longWord = "x -d" + std::string(3000, 'a') + " -p" + std::string(500, 'b');
  Parsed p = parse(longWord.c_str());
  EXPECT_EQ(p.destination.size(), 1021u);  // 1023 kept in the word, minus "-d"
  // The password keeps 127 of its 500 characters.
  EXPECT_EQ(p.password.size(), 127u);
}

TEST(CommandLine, EmptyPasswordSwitchClearsAnEarlierOne) {
  // A bare -p is not skipped: it empties the password set before it.
  Parsed p = parse("x -pfirst -p");
  EXPECT_EQ(p.password, "");
}

}  // namespace
