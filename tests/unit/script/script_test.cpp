// The phases of the script: which command acts where, and what it sets.
#include "script/script.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "run/run_state.h"
#include "script/script_platform.h"
#include "util/strings.h"

namespace {

// Run state and script state are both reset before each test. TearDown frees the intro and license
// texts with std::free, since the phases leave them allocated in g_state.
class ScriptPhases : public ::testing::Test {
 protected:
  void SetUp() override {
    resetRunState();
    resetScriptState();
    fillLeadByteTable();
  }
  void TearDown() override {
    std::free(g_state.introText);
    std::free(g_state.licenseText);
    resetRunState();
  }
  std::string intro(const std::string& script) {
    std::free(g_state.introText);
    g_state.introText = nullptr;
    runScriptPhase(nullptr, script.c_str(), PhaseTexts);
    return g_state.introText ? g_state.introText : "<none>";
  }
};

// Silent with no value gives 2, a number is taken as written (7 stays 7), a non-number gives 2,
// and the name matches in any case. "Silent =1" keeps its space in the name, so it matches nothing
// and 0 stays. Silent=0 brings 2 down to 0 but leaves 1 at 1.
TEST_F(ScriptPhases, SilentAndOverwriteValues) {
  struct Case {
    int before;
    const char* script;
    int silent;
  } silent[] = {{0, "Silent", 2}, {0, "Silent=1", 1}, {0, "silent=0", 0},
                {2, "Silent=0", 0}, {1, "Silent=0", 1}, {0, "Silent=x", 2},
                {0, "Silent =1", 0}, {0, "Silent=7", 7}};
  for (const Case& c : silent) {
    g_options.silentMode = c.before;
    runScriptPhase(nullptr, c.script, PhaseSetup);  // acts in every phase
    EXPECT_EQ(c.silent, g_options.silentMode) << c.script << " from " << c.before;
  }

  struct OverwriteCase {
    const char* script;
    bool all, skip;
  } overwrite[] = {{"Overwrite", true, false}, {"Overwrite=1", true, false},
                   {"Overwrite=2", false, true}, {"OVERWRITE=0", false, false}};
  // Each flag is preset to the opposite of its expected value, so a pass proves the command wrote
  // it: no value or 1 sets overwriteAll, 2 sets skipExisting, 0 clears both.
  for (const OverwriteCase& c : overwrite) {
    g_options.overwriteAll = !c.all;
    g_options.skipExisting = !c.skip;
    runScriptPhase(nullptr, c.script, PhaseStart);
    EXPECT_EQ(c.all, g_options.overwriteAll) << c.script;
    EXPECT_EQ(c.skip, g_options.skipExisting) << c.script;
  }
  g_options.overwriteAll = true;
  g_options.skipExisting = false;
  // A value of 3 leaves both flags as they were.
  runScriptPhase(nullptr, "Overwrite=3", PhaseStart);
  EXPECT_TRUE(g_options.overwriteAll);
  EXPECT_FALSE(g_options.skipExisting);
}

// Text values join with "<br>", a block keeps CRLF ends and loses trailing spaces, and CRLF, LF
// and a file with no final line end all give the same intro. Title and Path set no intro.
TEST_F(ScriptPhases, TextsJoinAndLineEndFormsAgree) {
  EXPECT_EQ("<none>", intro("Title=T\nPath=x"));
  EXPECT_EQ("one<br>two", intro("Text=one\ntext=two"));
  EXPECT_EQ("", intro("Text="));
  const char* forms[] = {"Text\r\n{\r\nA  \r\nB\r\n}\r\nText=C\r\n", "Text\n{\nA  \nB\n}\nText=C\n",
                         "Text\n{\nA\nB\n}\nText=C"};
  for (const char* f : forms) EXPECT_EQ("A\r\nB\r\n<br>C", intro(f)) << f;
  // Block lines are read as commands too; a block is not expanded.
  EXPECT_EQ("Silent=1\r\n%sfxname%\r\n", intro("Text\n{\nSilent=1\n%sfxname%\n}"));
  EXPECT_EQ(1, g_options.silentMode);
  // Only the Texts phase collects texts.
  runScriptPhase(nullptr, "Text=late", PhaseSetup);
  EXPECT_EQ("Silent=1\r\n%sfxname%\r\n", std::string(g_state.introText));
}

// License acts only in the License phase. The text comes from the block after it, not from its
// value, and a License on the last line with no block gives an empty text rather than null.
TEST_F(ScriptPhases, LicenseTakesTheBlockAndALastLineGivesAnEmptyText) {
  runScriptPhase(nullptr, "License=Terms\n{\nRead me\n}\nLicense", PhaseTexts);
  EXPECT_EQ(nullptr, g_state.licenseText);
  runScriptPhase(nullptr, "License=Terms\n{\nRead me\n}\nText=x", PhaseLicense);
  ASSERT_NE(nullptr, g_state.licenseText);
  EXPECT_STREQ("Read me\r\n", g_state.licenseText);
  runScriptPhase(nullptr, "Title=x\nLicense=Terms", PhaseLicense);
  ASSERT_NE(nullptr, g_state.licenseText);
  EXPECT_STREQ("", g_state.licenseText);
}

// TempMode and SavePath act only in the Start phase; TempMode raises silent mode 0 to 2 but leaves
// 1 at 1.
TEST_F(ScriptPhases, StartPhaseFlagsAndTempModeSilence) {
  runScriptPhase(nullptr, "TempMode\nSavePath", PhaseTexts);
  EXPECT_FALSE(g_options.tempMode);
  EXPECT_FALSE(g_options.savePath);
  runScriptPhase(nullptr, "TempMode\nSavePath", PhaseStart);
  EXPECT_TRUE(g_options.tempMode);
  EXPECT_TRUE(g_options.savePath);
  EXPECT_EQ(2, g_options.silentMode);
  g_options.silentMode = 1;
  runScriptPhase(nullptr, "TempMode", PhaseStart);
  EXPECT_EQ(1, g_options.silentMode);
}

// Each ':', '\\' and '/' becomes '%', so "D:\\" turns into "D%%" with no run folded into one.
TEST(ScriptDestination, RegistryValueNamesAndTempModeQuestions) {
  char name[kPathChars];
  registryValueName("D:\\Program Files\\App", name, sizeof name);
  EXPECT_STREQ("D%%Program Files%App", name);
  registryValueName("/home/u/app", name, sizeof name);
  EXPECT_STREQ("%home%u%app", name);

  // When field2 is set it is the caption and field1 the question; otherwise field1 splits at its
  // first '@', but "Only@" with nothing after the sign is not split. "\\n" becomes a line break,
  // "\\\\" one backslash, and an unknown escape such as "\\x" stays as it is.
  struct Case {
    const char* value;
    const char* field1;
    const char* field2;
    const char* question;
    const char* caption;
  } cases[] = {
      {"Go on?,Setup", "Go on?", "Setup", "Go on?", "Setup"},
      {"Go on?@Set@up", "Go on?@Set@up", "", "Go on?", "Set@up"},
      {"Line\\nnext \\\\ \\x", "Line\\nnext \\\\ \\x", "", "Line\nnext \\ \\x", ""},
      {"Only@", "Only@", "", "Only@", ""},
  };
  char question[kScriptLineChars], caption[kScriptLineChars];
  for (const Case& c : cases) {
    splitTempModeQuestion(c.value, c.field1, c.field2, question, caption);
    EXPECT_STREQ(c.question, question) << c.value;
    EXPECT_STREQ(c.caption, caption) << c.value;
  }
  std::string longQuestion(5000, 'q');
  // A 5000-character question is cut to 2048 characters.
  splitTempModeQuestion(longQuestion.c_str(), longQuestion.c_str(), "", question, caption);
  EXPECT_EQ(2048u, std::string(question).size());
}

}  // namespace

namespace {

// A leading ".\\" is dropped, leaving a relative folder; absolute and rooted paths are kept; a
// bare name goes under the programs folder; surrounding quotes are removed. Each result is copied
// into g_state.defaultPath too.
TEST_F(ScriptPhases, PathValuesAndTheSavedFolder) {
  char programs[kPathChars];
  ASSERT_TRUE(programsFolder(programs, sizeof programs));
  std::string base = programs;
  // A separator is added only when the programs folder lacks one, as the expected names need
  // exactly one.
  if (base.back() != '\\' && base.back() != '/') base += '\\';
  struct Case {
    const char* value;
    std::string folder;
  } cases[] = {
      {".\\App", "App"},
      {"C:\\Tools\\App", "C:\\Tools\\App"},
      {"\\Tools", "\\Tools"},
      {"App", base + "App"},
      {"\"My App\"", base + "My App"},
      {"\"C:\\My App\"", "C:\\My App"},
  };
  char folder[kPathChars];
  for (const Case& c : cases) {
    ASSERT_TRUE(resolvePathValue(c.value, folder)) << c.value;
    EXPECT_EQ(c.folder, folder) << c.value;
    EXPECT_EQ(c.folder, g_state.defaultPath) << c.value;
  }
  // A 1024-character value is refused and a 1023-character one accepted; the accepted result still
  // begins with the programs folder and stays shorter than kPathChars.
  EXPECT_FALSE(resolvePathValue(std::string(1024, 'a').c_str(), folder));
  EXPECT_TRUE(resolvePathValue(std::string(1023, 'a').c_str(), folder));
  EXPECT_EQ(programs, std::string(folder).substr(0, std::strlen(programs)));
  EXPECT_LT(std::strlen(folder), kPathChars);
}

}  // namespace
