// The portable rules of the script's actions: how a Setup command splits,
// which Delete masks and shortcut subfolders stay inside, and how a
// shortcut's source and arguments are found.
#include "script/actions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "run/run_state.h"
#include "util/strings.h"

namespace {

// Each command is first copied into a writable buffer of kScriptLineChars, because
// splitSetupCommand takes a char* it may change. With slash true a "/" ends an unquoted program
// ("setup.exe/S" gives "setup.exe" and "/S"); with slash false it stays in the path. A quoted
// program keeps the space before its parameters, and a quote with no partner is dropped, leaving
// the rest as the program.
TEST(SetupCommand, ProgramAndParameters) {
  struct Case {
    const char* command;
    bool slash;
    const char* program;
    // A null entry means the split must report no parameters at all, which is not the same as an
    // empty string.
    const char* parameters;  // nullptr: none
  } cases[] = {
      {"\"C:\\Prog Files\\a.exe\" /x \"y z\"", true, "C:\\Prog Files\\a.exe", " /x \"y z\""},
      {"setup.exe/S", true, "setup.exe", "/S"},
      {"/bin/tool -v", false, "/bin/tool", "-v"},
      {"./setup.sh/x", false, "./setup.sh/x", nullptr},
      {"\"no closing quote x", true, "no closing quote x", nullptr},
      {"plain", true, "plain", nullptr},
      {"", true, "", nullptr},
  };
  for (const Case& c : cases) {
    char command[kScriptLineChars];
    copyString(command, c.command, sizeof command);
    char* program;
    char* parameters;
    splitSetupCommand(command, &program, &parameters, c.slash);
    EXPECT_STREQ(c.program, program) << c.command;
    if (c.parameters)
      EXPECT_STREQ(c.parameters, parameters ? parameters : "<none>") << c.command;
    else
      EXPECT_EQ(nullptr, parameters) << c.command;
  }
}

// Spaces and tabs separate words; a quoted stretch keeps its spaces and can join a word mid-way
// ("d\"e f\"" gives "de f"), and an empty pair "" still counts as one word.
TEST(SetupCommand, ParameterWords) {
  char text[] = "  a \"b c\"\td\"e f\" \"\"  ";
  char* words[8];
  size_t n = splitParameterWords(text, words, 8);
  // Asserted, so the checks below never read slots that were not filled.
  ASSERT_EQ(4u, n);
  EXPECT_STREQ("a", words[0]);
  EXPECT_STREQ("b c", words[1]);
  EXPECT_STREQ("de f", words[2]);
  EXPECT_STREQ("", words[3]);
  char many[] = "1 2 3 4";
  // Four words but only two slots: the count stops at the cap.
  EXPECT_EQ(2u, splitParameterWords(many, words, 2));
}

// Every listed path must pass or fail both checks alike. A ".." segment that climbs out, "..." or
// ". ." segments, rooted paths, drive letters (even "c:x"), UNC names and "sub\\..", which lands
// on the destination itself, are all refused, while "a..b" is an ordinary name.
TEST(ScriptPaths, DeleteMasksAndSubfoldersStayInside) {
  struct Case {
    const char* path;
    bool inside;
  } cases[] = {
      {"*.tmp", true},       {"old\\*", true},        {".\\old", true},
      {"a..b\\c", true},     {"..\\*", false},        {"a\\..\\..\\b", false},
      {"old/../../x", false}, {"...\\x", false},      {". .\\x", false},
      {"\\Windows", false},  {"/etc/*", false},       {"C:\\x", false},
      {"c:x", false},        {"\\\\server\\share", false}, {"sub\\..", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.inside, maskStaysInside(c.path)) << c.path;
    EXPECT_EQ(c.inside, subfolderStaysInside(c.path)) << c.path;
  }
  // Only the empty path tells the two apart.
  EXPECT_FALSE(maskStaysInside(""));  // the destination itself
  EXPECT_TRUE(subfolderStaysInside(""));
}

// Creates an empty file whose name contains spaces in the working folder, so splitShortcutSource
// has an existing path to match by prefix.
class ShortcutSource : public ::testing::Test {
 protected:
  void SetUp() override {
    // Removing first clears any file left by an earlier run; "wb" then creates it empty.
    std::remove("vyl sc app.bin");
    FILE* f = std::fopen("vyl sc app.bin", "wb");
    ASSERT_NE(nullptr, f);
    std::fclose(f);
  }
  void TearDown() override { std::remove("vyl sc app.bin"); }
  // Returns source and arguments as a two-element vector; slash defaults to true.
  std::vector<std::string> split(const char* field, bool slash = true) {
    char source[kPathChars], arguments[kScriptLineChars];
    splitShortcutSource(field, source, arguments, slash);
    return {source, arguments};
  }
};

// A quoted source ends at its closing quote and the arguments keep their leading space; an
// unquoted field is split after the longest prefix that names an existing file, dropping one
// separating space but keeping inner ones ("arg  one"). With no existing prefix the whole field is
// the source.
TEST_F(ShortcutSource, QuotedOrLongestExistingPrefix) {
  using V = std::vector<std::string>;
  EXPECT_EQ((V{"a b.exe", " -x"}), split("\"a b.exe\" -x"));
  EXPECT_EQ((V{"open", ""}), split("\"open"));
  EXPECT_EQ((V{"vyl sc app.bin", "arg  one"}), split("vyl sc app.bin arg  one"));
  EXPECT_EQ((V{"vyl sc app.bin", "/switch"}), split("vyl sc app.bin/switch"));
  EXPECT_EQ((V{"vyl sc app.bin/switch", ""}), split("vyl sc app.bin/switch", false));
  EXPECT_EQ((V{"vyl sc app.bin", ""}), split("vyl sc app.bin"));
  EXPECT_EQ((V{"missing prog x", ""}), split("missing prog x"));
}

}  // namespace
