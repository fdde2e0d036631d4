/*
 * Tests the pane's line output, progress and volume messages, percent scaling, break polling, the
 * wait after a fatal error and the message catalogue. The fixture clears run state, exit state and
 * the break clock, then routes UI calls to a ScriptedUi that records lines, progress values, pumps
 * and fatal waits, and can report a cancel at a chosen pump. TearDown detaches the UI and the
 * lookup and cleanup hooks so none of them leaks into the next test.
 */
#include "ui/pane.h"

#include <gtest/gtest.h>

#include "run/exit_state.h"
#include "run/run_state.h"
#include "ui/messages.h"
#include "ui/scripted_ui.h"

namespace {

class PaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetRunState();
    resetExitState();
    resetUserBreakClock();
    setUserInterface(&ui);
  }
  void TearDown() override {
    setUserInterface(nullptr);
    setMessageLookup(nullptr);
    setFatalCleanup(nullptr);
  }
  ScriptedUi ui;
};

TEST(PercentOf, ScalesAndClamps) {
  struct Case {
    uint32_t done, total;
    int expected;
  };
  // A total of 0 gives 0 and done above total clamps to 100, while large counts must match
  // exactly: 2000000 of 4000000 gives 49.
  const Case cases[] = {
      {5, 0, 0},       {7, 5, 100},          {0, 10, 0},         {1, 3, 33},
      {10, 10, 100},   {2000000, 4000000, 49}, {1000000, 3000000, 33},
      {4000000000u, 4000000000u, 100},       {3000000000u, 4000000000u, 75},
  };
  for (const Case& c : cases)
    EXPECT_EQ(percentOf(c.done, c.total), c.expected) << c.done << "/" << c.total;
}

TEST_F(PaneTest, LinesKeepTheirStyleAndCountErrors) {
  appendMessage("plain %d", 1);
  EXPECT_TRUE(g_state.paneHasMessages);
  appendErrorLine("bad %s", "thing");
  // A null text bumps errorLineCount without adding a line, and an empty text does neither, which
  // is why three lines and two errors are expected.
  appendErrorLine(nullptr);  // counts only
  const char* empty = "";
  appendErrorLine(empty);    // nothing at all
  showLine("100% literal %s");
  ASSERT_EQ(ui.lines.size(), 3u);
  EXPECT_FALSE(ui.lines[0].highlight);
  EXPECT_TRUE(ui.lines[1].highlight);
  EXPECT_EQ(ui.lines[1].text, "bad thing");
  EXPECT_FALSE(ui.lines[2].highlight);
  EXPECT_EQ(ui.lines[2].text, "100% literal %s");
  EXPECT_EQ(g_state.errorLineCount, 2);
}

TEST_F(PaneTest, ProgressAndVolumeLines) {
  EXPECT_TRUE(showProgressLine("a.txt", false));
  EXPECT_TRUE(showProgressLine("b.txt", true));
  showVolumeMessage("C:\\setup\\part2.vyl");
  showVolumeMessage("/tmp/x/part3.vyl");
  EXPECT_EQ(ui.text(),
            "Extracting a.txt\nSkipping b.txt\nExtracting from part2.vyl\nExtracting from part3.vyl");
  // Only the two progress lines pumped, so the third pump falls on the next progress line, and its
  // cancel makes that call return false.
  EXPECT_EQ(ui.pumps, 2);
  ui.cancelAtPump = 3;
  EXPECT_FALSE(showProgressLine("c.txt", false));
}

TEST_F(PaneTest, SetProgressUsesTheLow32BitsAndPumps) {
  setProgress(200, 50);
  // Each value is the second argument as a percent of the first: 50 of 200, and from the low words
  // 25 of 100, both 25.
  setProgress((int64_t{1} << 32) + 100, (int64_t{1} << 32) + 25);
  EXPECT_EQ(ui.progressValues, (std::vector<int>{25, 25}));
  EXPECT_EQ(ui.pumps, 2);
}

TEST_F(PaneTest, BreakCheckIsQuietForTheFirst100Ms) {
  ui.ticks = 5000;
  ui.tickStep = 50;
  // A pending cancel is ignored inside the quiet window and is cleared before the first real
  // check, so the process is not ended.
  g_state.cancelState = 1;
  checkUserBreak();  // 0 ms
  checkUserBreak();  // 50 ms
  checkUserBreak();  // 100 ms: still quiet
  EXPECT_EQ(ui.pumps, 0);
  g_state.cancelState = 0;
  checkUserBreak();  // 150 ms: checks and pumps
  EXPECT_EQ(ui.pumps, 1);
}

TEST_F(PaneTest, BreakCheckEndsTheRunWithUserBreak) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // With ticks 101 ms apart every call is past the window: the first only pumps, the second pump
  // delivers the cancel, and the third call exits with code 255.
  EXPECT_EXIT(
      {
        ui.tickStep = 101;
        checkUserBreak();
        ui.cancelAtPump = 1;
        checkUserBreak();  // pumps: the click arrives
        checkUserBreak();  // sees it
      },
      ::testing::ExitedWithCode(255), "");
}

TEST_F(PaneTest, FatalWaitMarksTheRunAndRemovesATemporaryDestination) {
  static int cleanups;
  cleanups = 0;
  setFatalCleanup([] { cleanups++; });
  g_state.extracting = true;
  waitForCloseAfterFatal();
  EXPECT_TRUE(g_state.finished);
  EXPECT_TRUE(g_state.closeOnly);
  EXPECT_FALSE(g_state.extracting);
  EXPECT_EQ(ui.fatalWaits, 1);
  // The cleanup hook runs only once g_options.tempMode is set.
  EXPECT_EQ(cleanups, 0);
  g_options.tempMode = true;
  waitForCloseAfterFatal();
  EXPECT_EQ(cleanups, 1);
}

// Ids without English text give an empty string, and a hook that returns null falls back to the
// English text.
TEST(Messages, CatalogueAndLookup) {
  EXPECT_STREQ(loadText(107), "Not enough memory");
  EXPECT_STREQ(loadText(104), "The file \"%s\" header is corrupt");
  EXPECT_STREQ(loadText(155), "created automatically before extraction.</lI></ul>");
  EXPECT_STREQ(loadText(122), "");
  EXPECT_STREQ(loadText(0), "");
  setMessageLookup([](int id) -> const char* { return id == 126 ? "Fehler" : nullptr; });
  EXPECT_STREQ(loadText(126), "Fehler");
  EXPECT_STREQ(loadText(125), "Close");
  setMessageLookup(nullptr);
  EXPECT_STREQ(loadText(126), "Error");
}

TEST(Messages, TranslationsMustAskForTheSameArguments) {
  // Each translation is used only when its conversions match the English text's; otherwise
  // loadText returns the English text.
  setMessageLookup([](int id) -> const char* {
    switch (id) {
      case 109: return "%s: 100%% unlesbar";         // same conversion, literal percent
      case 110: return "%s %s";                       // one argument too many
      case 113: return "%n";                          // a different conversion
      case 118: return "Fehler beim Schliessen %d";  // the English text takes none
      case 122: return "no English text";             // no arguments either way
      case 104: return "Kopf von \"%-20s\" defekt";   // flags and width are fine
      default: return nullptr;
    }
  });
  EXPECT_STREQ(loadText(109), "%s: 100%% unlesbar");
  EXPECT_STREQ(loadText(110), "Cannot create %s");
  EXPECT_STREQ(loadText(113), "CRC failed in %s");
  EXPECT_STREQ(loadText(118), "File close error");
  EXPECT_STREQ(loadText(122), "no English text");
  EXPECT_STREQ(loadText(104), "Kopf von \"%-20s\" defekt");
  setMessageLookup(nullptr);
}

}  // namespace
