/*
 * Tests the password, next-volume and replace prompts against a ScriptedUi that replays queued
 * answers and records the names it was asked about. Answers carry over between calls through
 * g_options and g_state, so SetUp resets run state and the order of calls inside each test
 * matters.
 */
#include "ui/prompts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "run/run_state.h"
#include "ui/scripted_ui.h"
#include "util/file_system.h"

namespace {

class PromptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetRunState();
    setUserInterface(&ui);
  }
  void TearDown() override { setUserInterface(nullptr); }
  ScriptedUi ui;
};

TEST_F(PromptsTest, CommandLinePasswordNeverAsks) {
  // A password in g_options is copied without asking, and a 4-byte buffer gets the terminated
  // prefix "sec".
  std::strcpy(g_options.password, "secret");
  char out[128];
  EXPECT_TRUE(askPassword(PasswordForFile, "a", out, sizeof out));
  EXPECT_STREQ(out, "secret");
  char small[4];
  EXPECT_TRUE(askPassword(PasswordForFile, "a", small, sizeof small));
  EXPECT_STREQ(small, "sec");
  EXPECT_TRUE(ui.passwordNames.empty());
}

TEST_F(PromptsTest, FirstPasswordIsKeptForTheRun) {
  ui.passwords = {{true, "pw1"}};
  char out[128];
  // The first answer is saved in g_options.password and g_state.enteredPassword, so the second
  // file is not asked about.
  EXPECT_TRUE(askPassword(PasswordForFile, "one.txt", out, sizeof out));
  EXPECT_TRUE(askPassword(PasswordForFile, "two.txt", out, sizeof out));
  EXPECT_STREQ(out, "pw1");
  EXPECT_STREQ(g_options.password, "pw1");
  EXPECT_STREQ(g_state.enteredPassword, "pw1");
  EXPECT_EQ(ui.passwordNames, (std::vector<std::string>{"one.txt"}));
}

TEST_F(PromptsTest, EmptyPasswordAsksAgainWithoutCancel) {
  ui.passwords = {{true, ""}, {true, "x"}};
  char out[128];
  // An empty answer returns false but leaves cancelState at 0, so the caller can ask again and
  // gets the next queued answer.
  EXPECT_FALSE(askPassword(PasswordForHeaders, "arc.vyl", out, sizeof out));
  EXPECT_EQ(g_state.cancelState, 0);
  EXPECT_TRUE(askPassword(PasswordForHeaders, "arc.vyl", out, sizeof out));
  EXPECT_STREQ(out, "x");
}

TEST_F(PromptsTest, CancelledPasswordRequestsAStop) {
  ui.passwords = {{false, "typed but cancelled"}};
  char out[128] = "junk";
  // Cancelling clears the output, stores nothing even though text was typed, and sets cancelState
  // to 1.
  EXPECT_FALSE(askPassword(PasswordForFile, "a", out, sizeof out));
  EXPECT_STREQ(out, "");
  EXPECT_EQ(g_state.cancelState, 1);
  EXPECT_STREQ(g_options.password, "");
  EXPECT_STREQ(g_state.enteredPassword, "");
}

TEST_F(PromptsTest, NextVolume) {
  ui.volumes = {{true, "D:\\other\\v2.vyl"}, {false, ""}};
  char path[1024] = "C:\\v2.vyl";
  // Accepting returns 1 and replaces the path; cancelling returns 0.
  EXPECT_EQ(askNextVolume(path, sizeof path), 1);
  EXPECT_STREQ(path, "D:\\other\\v2.vyl");
  EXPECT_EQ(askNextVolume(path, sizeof path), 0);
}

TEST_F(PromptsTest, ReplaceAnswers) {
  char path[1024] = "missing.txt";
  char answer = '?';
  // An answer of 0 is a backed-out rename, after which the prompt is shown again and consumes the
  // 'R' entry, hence four recorded names for three calls.
  ui.replaces = {{'Y', ""}, {'N', ""}, {0, ""}, {'R', "renamed.txt"}, {'C', ""}};
  askReplace(&answer, path, sizeof path, 10, 0);
  EXPECT_EQ(answer, 'Y');
  askReplace(&answer, path, sizeof path, 10, 0);
  EXPECT_EQ(answer, 'N');
  askReplace(&answer, path, sizeof path, 10, 0);  // rename backed out, then renamed
  EXPECT_EQ(answer, 'R');
  EXPECT_STREQ(path, "renamed.txt");
  EXPECT_EQ(ui.replaceNames, (std::vector<std::string>{"missing.txt", "missing.txt",
                                                        "missing.txt", "missing.txt"}));
  askReplace(&answer, path, sizeof path, 10, 0);
  EXPECT_EQ(answer, 'C');
  EXPECT_EQ(g_state.cancelState, 1);
  EXPECT_FALSE(g_options.overwriteAll || g_options.skipExisting);
}

TEST_F(PromptsTest, AllAnswersStickAndYesClearsReadOnly) {
  auto file = std::filesystem::temp_directory_path() / "vyl_prompt_readonly.txt";
  std::ofstream(file) << "old";
  std::string name = file.string();
  ASSERT_TRUE(setAttributes(name.c_str(), nullptr, kAttrReadOnly));
  ASSERT_TRUE(getAttributes(name.c_str(), nullptr) & kAttrReadOnly);

  char path[1024];
  std::strcpy(path, name.c_str());
  char answer = 0;
  ui.replaces = {{'A', ""}};
  // 'A' is reported as 'Y', sets overwriteAll and clears the read-only attribute so the file can
  // be replaced.
  askReplace(&answer, path, sizeof path, 3, 0);
  EXPECT_EQ(answer, 'Y');
  EXPECT_TRUE(g_options.overwriteAll);
  EXPECT_FALSE(getAttributes(name.c_str(), nullptr) & kAttrReadOnly);
  ASSERT_TRUE(setAttributes(name.c_str(), nullptr, kAttrReadOnly));
  // With overwriteAll set the prompt is skipped, but read-only is still cleared.
  askReplace(&answer, path, sizeof path, 3, 0);  // no prompt this time
  EXPECT_EQ(answer, 'Y');
  EXPECT_FALSE(getAttributes(name.c_str(), nullptr) & kAttrReadOnly);
  EXPECT_EQ(ui.replaceNames.size(), 1u);
  std::filesystem::remove(file);

  resetRunState();
  // resetRunState clears overwriteAll; 'L' is reported as 'N' and sets skipExisting, so the second
  // call does not prompt and the recorded count rises by one only.
  ui.replaces = {{'L', ""}};
  askReplace(&answer, path, sizeof path, 3, 0);
  askReplace(&answer, path, sizeof path, 3, 0);
  EXPECT_EQ(answer, 'N');
  EXPECT_TRUE(g_options.skipExisting);
  EXPECT_EQ(ui.replaceNames.size(), 2u);
}

}  // namespace
