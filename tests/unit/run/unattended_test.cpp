// The unattended switches: "-q" never waits for a person, "-lFILE" keeps
// every pane line and the exit code.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "run/command_line.h"
#include "run/exit_state.h"
#include "run/run_log.h"
#include "run/run_state.h"
#include "ui/pane.h"
#include "ui/prompts.h"
#include "ui/scripted_ui.h"

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  // Lines end as the system ends them.
  std::string text = s.str(), out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

class Unattended : public ::testing::Test {
 protected:
  void SetUp() override {
    resetRunState();
    resetRunLog();
    setUserInterface(&ui);
    dir_ = std::filesystem::temp_directory_path() /
           ("vyl_unattended_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    setUserInterface(nullptr);
    resetRunLog();
    resetRunState();
    std::filesystem::remove_all(dir_);
  }
  ScriptedUi ui;
  std::filesystem::path dir_;
};

TEST_F(Unattended, SwitchLetters) {
  struct Case {
    const char* line;
    bool quiet;
    int silent;
    const char* log;
  } cases[] = {
      {"setup.exe -q", true, 1, ""},
      {"setup.exe /Q -s2", true, 2, ""},  // a later switch of the same kind wins
      {"setup.exe -s2 -q", true, 1, ""},
      {"setup.exe -qx", false, 0, ""},
      {"setup.exe \"-lC:\\log dir\\setup.log\"", false, 0, "C:\\log dir\\setup.log"},
      {"setup.exe /Lrun.log -l", false, 0, "run.log"},  // an empty one changes nothing
      {"setup.exe -el -l", false, 0, ""},
  };
  for (const Case& c : cases) {
    resetRunState();
    parseCommandLine(c.line);
    EXPECT_EQ(c.quiet, g_options.quiet) << c.line;
    EXPECT_EQ(c.silent, g_options.silentMode) << c.line;
    EXPECT_EQ(c.silent != 0, g_options.silentFromCommandLine) << c.line;
    EXPECT_STREQ(c.log, g_options.logPath) << c.line;
  }
}

TEST_F(Unattended, QuietRunAsksNobodyAndShowsNothing) {
  g_options.quiet = true;
  ui.passwords = {{true, "typed"}};
  ui.replaces = {{'Y', ""}};
  ui.volumes = {{true, ""}};
  ui.retries = {true};
  char out[128];
  EXPECT_FALSE(askPassword(PasswordForFile, "a.txt", out, sizeof out));
  EXPECT_EQ(1, g_state.cancelState);  // as a cancelled prompt
  char answer = 0;
  char name[1024] = "a.txt";
  askReplace(&answer, name, sizeof name, 1, 0);
  EXPECT_EQ('N', answer);
  char volume[1024] = "setup.part2.exe";
  EXPECT_EQ(0, askNextVolume(volume, sizeof volume));
  EXPECT_FALSE(askRetryWrite("a.txt"));
  appendErrorLine("Cannot create %s", "a.txt");
  EXPECT_TRUE(ui.passwordNames.empty());
  EXPECT_TRUE(ui.replaceNames.empty());
  EXPECT_TRUE(ui.volumePaths.empty());
  EXPECT_TRUE(ui.retryTexts.empty());
  EXPECT_TRUE(ui.lines.empty());
  EXPECT_EQ(1, g_state.errorLineCount);

  // A password given on the command line still opens the files, and a
  // script's overwrite policy still replaces.
  std::strcpy(g_options.password, "given");
  EXPECT_TRUE(askPassword(PasswordForFile, "a.txt", out, sizeof out));
  g_options.overwriteAll = true;
  askReplace(&answer, name, sizeof name, 1, 0);
  EXPECT_EQ('Y', answer);
}

TEST_F(Unattended, LogHoldsEveryLineAndTheExitCodeLast) {
  const std::string log = (dir_ / "setup.log").string();
  std::ofstream(log) << "an older run\n";
  std::strcpy(g_options.logPath, log.c_str());
  startRunLog();
  showLine("Extracting a.txt");
  appendErrorLine("CRC failed in %s", "b.txt");
  logExitCode(3);
  showLine("after the end");
  EXPECT_EQ("Extracting a.txt\nERROR: CRC failed in b.txt\nExit code: 3\n", readAll(log));
  // The pane still gets every line when not quiet.
  EXPECT_EQ(3u, ui.lines.size());

  // The elevated copy appends to its parent's log.
  resetRunLog();
  g_options.elevated = true;
  startRunLog();
  showLine("from the copy");
  EXPECT_EQ("Extracting a.txt\nERROR: CRC failed in b.txt\nExit code: 3\nfrom the copy\n",
            readAll(log));

  // A log that cannot be made leaves the run without one.
  resetRunLog();
  g_options.elevated = false;
  std::strcpy(g_options.logPath, (dir_ / "absent" / "x.log").string().c_str());
  startRunLog();
  EXPECT_STREQ("", runLogPath());
  showLine("nowhere");
}

TEST_F(Unattended, RelativeLogStaysWhereTheRunStarted) {
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  std::strcpy(g_options.logPath, "rel.log");
  startRunLog();
  std::filesystem::create_directories(dir_ / "dest");
  std::filesystem::current_path(dir_ / "dest");
  showLine("one");
  std::filesystem::current_path(before);
  EXPECT_EQ("one\n", readAll((dir_ / "rel.log").string()));
}

}  // namespace
