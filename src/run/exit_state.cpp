#include "run/exit_state.h"

#include <cstdarg>
#include <cstdio>

#include "run/fatal_cleanup.h"
#include "run/run_log.h"
#include "run/run_state.h"
#include "ui/messages.h"
#include "ui/pane.h"
#include "ui/user_interface.h"
#include "util/file_system.h"
#include "util/strings.h"

ExitState g_exit;

namespace {
constexpr size_t kReportChars = 4096;

// Memory that runs out inside a growing buffer ends the run like every other
// allocation failure: message, open outputs deleted, exit code 8.
const bool g_outOfMemoryHandled = (setOutOfMemoryHandler([] { failNoMemory(); }), true);

bool g_breakClockTaken = false;
uint32_t g_breakClockStart = 0;
}

void resetExitState() {
  g_exit.code = ExitSuccess;
  g_exit.mainHeaderReported[0] = 0;
}

void setExitCode(int code) {
  switch (code) {
    case ExitWarning:
    case ExitUserBreak:
      if (g_exit.code == ExitSuccess) g_exit.code = code;
      break;
    case ExitFatal:
      if (g_exit.code == ExitSuccess || g_exit.code == ExitWarning) g_exit.code = code;
      break;
    default:
      g_exit.code = code;
      break;
  }
}

void reportError(const char* archiveName, const char* format, ...) {
  if (g_state.cancelState != 0 || !format || !*format) return;
  uint32_t savedError = saveSystemError();
  char text[kReportChars];
  va_list args;
  va_start(args, format);
  int n = formatBoundedV(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) text[0] = 0;
  // The text is finished: it goes out as it is, never as a format again.
  if (text[0]) appendErrorLine("%s", text);
  restoreSystemError(savedError);
}

void reportOpenError(const char* name) { reportError(nullptr, loadText(MsgCannotOpen), name); }
void reportCreateError(const char* name) { reportError(nullptr, loadText(MsgCannotCreate), name); }
void reportReadError(const char* name) { reportError(nullptr, loadText(MsgReadError), name); }
void reportWriteError(const char* name) { reportError(nullptr, loadText(MsgWriteError), name); }

void fatalError(int code) {
  setExitCode(code);
  runFatalCleanups();
  // The process ends without destroying the objects that hold a password.
  wipeRunSecrets();
  waitForCloseAfterFatal();
  logExitCode(code);
  endProcess(code);
}

void failNoMemory() {
  // Shown even while a cancel is pending: the user must learn why the run
  // ended instead of merely stopping.
  uint32_t savedError = saveSystemError();
  appendErrorLine("%s", loadText(MsgNoMemory));
  restoreSystemError(savedError);
  fatalError(ExitMemory);
}

void failClose() {
  reportError(nullptr, "%s", loadText(MsgCloseError));
  fatalError(ExitFatal);
}

void failRead(const char* name) {
  reportReadError(name);
  fatalError(ExitFatal);
}

void failWrite(const char* name) {
  reportWriteError(name);
  fatalError(ExitWrite);
}

void failSeek() { fatalError(ExitFatal); }

void checkUserBreak() {
  uint32_t now = userInterface().tickCount();
  if (!g_breakClockTaken) {
    g_breakClockTaken = true;
    g_breakClockStart = now;
  }
  if (now - g_breakClockStart <= 100) return;
  if (g_state.cancelState != 0) {
    setExitCode(ExitUserBreak);
    fatalError(ExitUserBreak);
  }
  pumpOneMessage();
}

void resetUserBreakClock() {
  g_breakClockTaken = false;
  g_breakClockStart = 0;
}

bool askRetryWrite(const char* name) {
  uint32_t savedError = saveSystemError();
  char text[kReportChars];
  int n = formatBounded(text, sizeof text, loadText(MsgWriteError), name ? name : "");
  if (n < 0) text[0] = 0;
  bool retry = !g_options.quiet && userInterface().promptRetryWrite(text);
  restoreSystemError(savedError);
  return retry;
}
