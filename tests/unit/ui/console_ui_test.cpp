/*
 * Checks ConsoleUi built as ConsoleUi(false, false), with no terminal. Each prompt gets a fixed
 * answer, messages and errors go to stderr with an "ERROR: " prefix on errors, and progress shows
 * nothing. A caught SIGINT only reaches g_state.cancelState when pumpOneMessage next runs.
 */
#include "ui/console/console_ui.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "run/run_state.h"
#include "ui/pane.h"
#include "ui/prompts.h"

namespace {

TEST(ConsoleUi, WithoutATerminalEveryQuestionHasAFixedAnswer) {
  resetRunState();
  ConsoleUi ui(false, false);
  char out[128] = "x";
  // The password prompt fails and empties the buffer, which started as "x".
  EXPECT_FALSE(ui.promptPassword(1, "a.txt", out, sizeof out));
  EXPECT_STREQ(out, "");
  char path[1024] = "v2.vyl";
  EXPECT_EQ(ui.promptNextVolume(path, sizeof path), 0);
  // The replace answer is 'N' until setNonInteractiveReplace sets another.
  EXPECT_EQ(ui.promptReplace(path, sizeof path, 1, 0), 'N');
  ui.setNonInteractiveReplace('Y');
  EXPECT_EQ(ui.promptReplace(path, sizeof path, 1, 0), 'Y');
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(ui.promptRetryWrite("Write error in the file f"));
  ui.paneLine(true, "CRC failed in f");
  ui.paneLine(false, "Extracting g");
  ui.progress(50);  // not a terminal: no progress display
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Write error in the file f\nERROR: CRC failed in f\nExtracting g\n");
}

TEST(ConsoleUi, InterruptRequestsAStopAtTheNextPump) {
  resetRunState();
  ConsoleUi ui(false, false);
  ui.catchInterrupt();
  std::raise(SIGINT);
  // The handler alone leaves cancelState at 0; the stop request shows only after the pump.
  EXPECT_EQ(g_state.cancelState, 0);
  ui.pumpOneMessage();
  EXPECT_EQ(g_state.cancelState, 1);
  // Restores the default handler so a later SIGINT is not caught by this UI.
  std::signal(SIGINT, SIG_DFL);
  resetRunState();
}

}  // namespace
