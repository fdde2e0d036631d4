/*
 * Tests the exit-state module: the rule by which setExitCode keeps or replaces the code held in
 * g_exit, and the error reports that write highlighted lines through the installed user interface
 * and count them in g_state.errorLineCount. It also covers translated texts from a message lookup,
 * the write-retry prompt, and the fatal paths that end the process. The fixture starts each test
 * with reset state and a ScriptedUi that records every line and prompt, and it removes the
 * interface and any lookup afterwards. Fatal paths run inside death-test children.
 */
#include "run/exit_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "extract/disk_file.h"
#include "run/run_state.h"
#include "ui/messages.h"
#include "ui/scripted_ui.h"
#include "util/file_system.h"

namespace {

class ExitStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetRunState();
    resetExitState();
    setUserInterface(&ui);
  }
  void TearDown() override {
    setUserInterface(nullptr);
    setMessageLookup(nullptr);
  }
  ScriptedUi ui;
};

// The table fixes the rule case by case. {3, 9, 2, 1} ends at 9 because 9 replaces 3 and neither 2
// nor 1 replaces 9. 255 replaces no earlier code, and it keeps its place against a later 1 or 2
// but not against a later 9.
TEST_F(ExitStateTest, PriorityRule) {
  struct Case {
    std::vector<int> codes;
    int expected;
  };
  const Case cases[] = {
      {{3, 1}, 3},      {{1, 3}, 3},      {{3, 2}, 3},      {{1, 2}, 2},
      {{255}, 255},     {{9, 255}, 9},    {{255, 9}, 9},    {{255, 1}, 255},
      {{1, 255}, 1},    {{2, 1}, 2},      {{2, 255}, 2},    {{8, 5}, 5},
      {{5, 6, 1}, 6},   {{0}, 0},         {{255, 2}, 255},  {{3, 9, 2, 1}, 9},
  };
  for (const Case& c : cases) {
    // Each sequence starts from an empty slot.
    resetExitState();
    for (int code : c.codes) setExitCode(code);
    std::string seq;
    for (int code : c.codes) seq += std::to_string(code) + " ";
    EXPECT_EQ(g_exit.code, c.expected) << "sequence " << seq;
  }
}

TEST_F(ExitStateTest, ReportErrorWritesOneHighlightedLineAndKeepsTheSystemError) {
  uint32_t before = 12345;
  restoreSystemError(before);
  // The '%' in the argument is printed as it stands, not read as a format.
  reportError("archive.vyl", loadText(MsgCrcFailed), "a%b.txt");
  EXPECT_EQ(saveSystemError(), before);
  ASSERT_EQ(ui.lines.size(), 1u);
  EXPECT_TRUE(ui.lines[0].highlight);
  EXPECT_EQ(ui.lines[0].text, "CRC failed in a%b.txt");
  EXPECT_EQ(g_state.errorLineCount, 1);
  EXPECT_EQ(g_exit.code, 0);  // reports record no code of their own
}

// A report far longer than its own 4096-character buffer is cut, not
// overrun, and reaches the pane as one line cut to the pane's 1023
// characters: the start of the text, the error counted once.
TEST_F(ExitStateTest, AnOverlongReportIsCutToOnePaneLine) {
  std::string longName;
  for (int i = 0; longName.size() < 10000; i++) longName += char('a' + i % 26);
  reportError(nullptr, "Cannot open %s", longName.c_str());
  ASSERT_EQ(ui.lines.size(), 1u);
  EXPECT_EQ(ui.lines[0].text, ("Cannot open " + longName).substr(0, 1023));
  EXPECT_EQ(g_state.errorLineCount, 1);
}

TEST_F(ExitStateTest, NothingIsWrittenWhileCancellingOrWithoutText) {
  // A missing text writes nothing rather than an empty line.
  reportError(nullptr, loadText(999), "x");  // an id without text
  reportError(nullptr, nullptr);
  // From here on a cancel is in progress, so the four fixed reports are dropped.
  g_state.cancelState = 1;
  reportOpenError("a");
  reportCreateError("b");
  reportReadError("c");
  reportWriteError("d");
  EXPECT_TRUE(ui.lines.empty());
  EXPECT_EQ(g_state.errorLineCount, 0);
}

TEST_F(ExitStateTest, FixedReportsUseTheirTexts) {
  reportOpenError("a");
  reportCreateError("b");
  reportReadError("c");
  reportWriteError("d");
  EXPECT_EQ(ui.text(),
            "Cannot open a\nCannot create b\nRead error in the file c\n"
            "Write error in the file d. Probably the disk is full");
}

// The lookup answers only for MsgCannotOpen; a null answer falls back to the built-in text.
TEST_F(ExitStateTest, TranslatedTextsComeFirst) {
  setMessageLookup([](int id) -> const char* { return id == MsgCannotOpen ? "Kann %s nicht oeffnen" : nullptr; });
  reportOpenError("a");
  reportCreateError("b");
  EXPECT_EQ(ui.text(), "Kann a nicht oeffnen\nCannot create b");
}

TEST_F(ExitStateTest, AskRetryWriteShowsTheTextAndKeepsTheSystemError) {
  // The scripted answers are taken in order: yes, then no.
  ui.retries = {true, false};
  restoreSystemError(77);
  EXPECT_TRUE(askRetryWrite("out.bin"));
  EXPECT_EQ(saveSystemError(), 77u);
  EXPECT_FALSE(askRetryWrite("out.bin"));
  ASSERT_EQ(ui.retryTexts.size(), 2u);
  EXPECT_EQ(ui.retryTexts[0], "Write error in the file out.bin. Probably the disk is full");
}

// The fatal paths end the process; each runs in a death-test child.
class FatalTest : public ExitStateTest {
 protected:
  void SetUp() override {
    ExitStateTest::SetUp();
    // The folder is named after the test so fatal cases share no leftovers; anything left from an
    // earlier run is removed first.
    dir = std::filesystem::temp_directory_path() /
          (std::string("vyl_fatal_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    output = (dir / "partial.bin").string();
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    ExitStateTest::TearDown();
  }
  // Each child creates an output there and dies; the parent then checks
  // that the output is gone.
  std::filesystem::path dir;
  std::string output;
};

TEST_F(FatalTest, FatalCodesEndTheProcessAndDeleteOpenOutputs) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  struct Case {
    const char* name;
    void (*fail)();
    int code;
  };
  const Case cases[] = {
      {"no memory", [] { failNoMemory(); }, 8},
      {"close", [] { failClose(); }, 2},
      {"read", [] { failRead("r"); }, 2},
      {"write", [] { failWrite("w"); }, 5},
      {"seek", [] { failSeek(); }, 2},
      {"user break", [] { fatalError(255); }, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          DiskFile kept;
          ASSERT_TRUE(kept.create(output.c_str()));
          kept.write("abc", 3);
          c.fail();
        },
        ::testing::ExitedWithCode(c.code), "");
    // Checked in the parent after the child has died: the fatal path deleted the file the child
    // still had open.
    EXPECT_FALSE(std::filesystem::exists(output));
  }
}

TEST_F(FatalTest, FatalExitsWithItsOwnCodeWhileTheSlotKeepsAStrongerOne) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // ExitCrc (3) stays in the slot, but the process ends with ExitFatal's own 2. The parent's own
  // calls then show the slot keeping 3.
  EXPECT_EXIT(
      {
        setExitCode(ExitCrc);
        fatalError(ExitFatal);
      },
      ::testing::ExitedWithCode(2), "");
  setExitCode(ExitCrc);
  setExitCode(ExitFatal);
  EXPECT_EQ(g_exit.code, 3);
}

TEST_F(FatalTest, NotEnoughMemoryIsShownEvenWhileCancelling) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The child reports what reached the pane through its exit code: 8 only
  // when exactly the memory line was written and the wait was entered.
  struct Probe : ScriptedUi {
    // Runs only from the fatal path; any other pane content turns the child's exit code into 42.
    void waitForCloseAfterFatal() override {
      bool ok = lines.size() == 1 && lines[0].highlight && lines[0].text == "Not enough memory";
      if (!ok) endProcess(42);
    }
  };
  // The cancel hides the open-error report, yet the memory line still reaches the pane.
  EXPECT_EXIT(
      {
        static Probe probe;
        setUserInterface(&probe);
        g_state.cancelState = 1;
        reportOpenError("hidden");
        failNoMemory();
      },
      ::testing::ExitedWithCode(8), "");
}

}  // namespace
