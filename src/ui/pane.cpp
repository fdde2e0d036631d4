/*
 * Writes lines to the message pane. Each line goes to the run log, and also to the user interface
 * unless the quiet option is set, and marks the pane as having messages. The format helpers build
 * each line in a 1024-byte buffer, and error lines also raise the error count. The progress
 * helpers turn counts into a percentage and pump one UI message so that a cancel is noticed.
 * waitForCloseAfterFatal marks the run finished and, in temp mode, runs the cleanup set by
 * setFatalCleanup.
 */
#include "ui/pane.h"

#include <cstdarg>
#include <cstdio>

#include "run/run_log.h"
#include "run/run_state.h"
#include "ui/messages.h"
#include "ui/user_interface.h"
#include "util/paths.h"
#include "util/strings.h"

namespace {

constexpr size_t kLineChars = 1024;

void (*g_fatalCleanup)() = nullptr;

void formatLine(char* out, const char* format, va_list args) {
  int n = formatBoundedV(out, kLineChars, format, args);
  // On a negative result the line is emptied, so the pane never shows unset buffer contents.
  if (n < 0) out[0] = 0;
}

}  // namespace

void appendPaneLine(bool highlight, const char* text) {
  logPaneLine(highlight, text);
  // Unattended: the log is the only reader.
  if (!g_options.quiet) userInterface().paneLine(highlight, text ? text : "");
  g_state.paneHasMessages = true;
}

void appendMessage(const char* format, ...) {
  if (!format) return;
  char line[kLineChars];
  va_list args;
  va_start(args, format);
  formatLine(line, format, args);
  va_end(args);
  appendPaneLine(false, line);
}

void showLine(const char* text) { appendPaneLine(false, text); }

void appendErrorLine(const char* format, ...) {
  // A null format only counts an error and shows nothing; an empty format shows nothing and counts
  // nothing.
  if (!format) {
    g_state.errorLineCount++;
    return;
  }
  if (!*format) return;
  char line[kLineChars];
  va_list args;
  va_start(args, format);
  formatLine(line, format, args);
  va_end(args);
  appendPaneLine(true, line);
  g_state.errorLineCount++;
}

bool showProgressLine(const char* name, bool skipped) {
  const char* format = loadText(skipped ? MsgSkipping : MsgExtracting);
  if (*format) appendMessage(format, name);
  pumpOneMessage();
  // Reads cancelState after the pump, so a cancel handled by that message is reported at once.
  return g_state.cancelState == 0;
}

void showVolumeMessage(const char* volumePath) {
  const char* format = loadText(MsgExtractingFrom);
  if (!*format) return;
  char line[kLineChars];
  formatBounded(line, sizeof line, format, pointToName(volumePath));
  showLine(line);
}

int percentOf(uint32_t done, uint32_t total) {
  // Above 1,000,000 both values are shifted down by 8, which keeps done * 100 within 32 bits. For
  // example, 50,000,000 of 100,000,000 becomes 195,312 of 390,625, which gives 49.
  if (done > 1000000u) {
    done >>= 8;
    total >>= 8;
  }
  if (total == 0) return 0;
  if (done > total) return 100;
  return static_cast<int>(done * 100u / total);
}

void setProgress(int64_t total, int64_t done, int64_t, int64_t) {
  userInterface().progress(percentOf(static_cast<uint32_t>(done), static_cast<uint32_t>(total)));
  pumpOneMessage();
}

void pumpOneMessage() { userInterface().pumpOneMessage(); }

void setFatalCleanup(void (*cleanup)()) { g_fatalCleanup = cleanup; }

void waitForCloseAfterFatal() {
  g_state.finished = true;
  g_state.extracting = false;
  g_state.closeOnly = true;
  if (!g_options.quiet) userInterface().waitForCloseAfterFatal();
  // The cleanup runs after the close wait returns, and only in temp mode.
  if (g_options.tempMode && g_fatalCleanup) g_fatalCleanup();
}
