/*
 * Keeps the resolved log path and a closed flag. Every line goes through writeLine, which appends
 * to the file only while a path is set and logExitCode has not closed it.
 */
#include "run/run_log.h"

#include <cstdio>

#include "run/run_state.h"
#include "util/file_system.h"
#include "util/strings.h"

namespace {

char g_logPath[kPathChars];
bool g_closed = false;

void writeLine(const char* text) {
  if (!g_logPath[0] || g_closed) return;
  appendLineToFile(g_logPath, text, false);
}

}  // namespace

void startRunLog() {
  g_logPath[0] = 0;
  g_closed = false;
  if (!g_options.logPath[0]) return;
  getFullPath(g_options.logPath, g_logPath);
  // This first write starts the file afresh, and the elevated copy skips it so that it appends to
  // its parent's log.
  if (!g_options.elevated && !appendLineToFile(g_logPath, nullptr, true)) {
    // A log that cannot be written is not there: the run goes on without.
    g_logPath[0] = 0;
  }
}

void logPaneLine(bool highlight, const char* text) {
  if (!g_logPath[0] || g_closed) return;
  char line[4200];
  formatBounded(line, sizeof line, "%s%s", highlight ? "ERROR: " : "", text ? text : "");
  writeLine(line);
}

void logExitCode(int code) {
  char line[32];
  formatBounded(line, sizeof line, "Exit code: %d", code);
  writeLine(line);
  g_closed = true;
}

const char* runLogPath() { return g_logPath; }

void resetRunLog() {
  g_logPath[0] = 0;
  g_closed = false;
}
