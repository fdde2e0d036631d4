/*
 * Answers the run's user-interface calls on the console: lines and a percentage go to stderr, and
 * questions are read through console_sys. clearProgress runs before every line and question, so
 * the percentage never shares a line with text. A Ctrl+C only sets a flag, which pumpOneMessage
 * turns into a stop request. Once bufferLines has taken over stderr's buffer, paneLine flushes at
 * once for errors and otherwise at most every 100 ms.
 */
#include "ui/console/console_ui.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "util/strings.h"
#include "run/run_state.h"

namespace {

// Written only by the signal handler and read in pumpOneMessage, so a stop takes effect at the
// run's next message pump.
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void onInterrupt(int) { g_interrupted = 1; }

}  // namespace

ConsoleUi::ConsoleUi() : ConsoleUi(console_sys::stdinIsTerminal(), console_sys::stderrIsTerminal()) {}

ConsoleUi::ConsoleUi(bool interactive, bool stderrTerminal)
    : interactive_(interactive),
      stderrTerminal_(stderrTerminal),
      progressShown_(false),
      lastPercent_(-1),
      replaceAnswer_('N'),
      buffered_(false),
      lastFlush_(0) {}

void ConsoleUi::catchInterrupt() { std::signal(SIGINT, onInterrupt); }

void ConsoleUi::bufferLines() {
  static char buffer[16384];
  // If setvbuf fails, buffered_ stays false and paneLine leaves flushing to stderr's own mode.
  buffered_ = std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer) == 0;
  lastFlush_ = console_sys::milliseconds();
}

void ConsoleUi::clearProgress() {
  if (!progressShown_) return;
  // Ten blanks cover the widest display, "100%"; resetting lastPercent_ makes the next progress
  // call redraw even an unchanged value.
  std::fputs("\r          \r", stderr);
  progressShown_ = false;
  lastPercent_ = -1;
}

void ConsoleUi::paneLine(bool highlight, const char* text) {
  clearProgress();
  std::fprintf(stderr, "%s%s\n", highlight ? "ERROR: " : "", text);
  if (!buffered_) return;
  const uint32_t now = console_sys::milliseconds();
  // Unsigned subtraction survives the counter wrapping: lastFlush_ 4294967290 and now 10 give 16,
  // not a huge gap.
  if (highlight || now - lastFlush_ >= 100) {
    std::fflush(stderr);
    lastFlush_ = now;
  }
}

void ConsoleUi::progress(int percent) {
  // A repeated value is skipped: progress(42) twice prints once.
  if (!stderrTerminal_ || percent == lastPercent_) return;
  std::fprintf(stderr, "\r%3d%%", percent);
  std::fflush(stderr);
  progressShown_ = true;
  lastPercent_ = percent;
}

void ConsoleUi::pumpOneMessage() {
  if (g_interrupted) {
    g_interrupted = 0;
    // Only a zero cancelState becomes 1, so a state already raised elsewhere is kept.
    if (g_state.cancelState == 0) g_state.cancelState = 1;
  }
}

uint32_t ConsoleUi::tickCount() { return console_sys::milliseconds(); }

bool ConsoleUi::ask(const char* question, char* answer, size_t answerSize, bool echo) {
  if (!interactive_) return false;
  clearProgress();
  bool ok = console_sys::readLine(answer, answerSize, echo, question);
  // With echo off the typed Enter is not shown, so the line is ended here.
  if (!echo) std::fputc('\n', stderr);
  return ok;
}

bool ConsoleUi::promptPassword(int mode, const char* name, char* out, size_t outSize) {
  // The output stays empty when no question can be asked, as without a terminal.
  if (outSize) out[0] = 0;
  char question[1200];
  std::snprintf(question, sizeof question, "Enter password for %s: ", name);
  return ask(question, out, outSize, false);
}

int ConsoleUi::promptNextVolume(char* path, size_t pathSize) {
  char question[1200];
  std::snprintf(question, sizeof question,
                "Next volume is required: %s\n"
                "Press Enter to try again, type another path, or \"q\" to cancel: ",
                path);
  char answer[1024];
  if (!ask(question, answer, sizeof answer, true)) return 0;
  if (std::strcmp(answer, "q") == 0 || std::strcmp(answer, "Q") == 0) return 0;
  // An empty answer keeps the path, so Enter retries the same volume.
  if (answer[0]) copyString(path, answer, pathSize);
  return 1;
}

char ConsoleUi::promptReplace(char* name, size_t nameSize, uint32_t, uint32_t) {
  if (!interactive_) return replaceAnswer_;
  char question[1200];
  std::snprintf(question, sizeof question,
                "%s already exists. Replace? [y]es, [n]o, [a]ll, n[o]ne, [r]ename, [c]ancel: ",
                name);
  for (;;) {
    char answer[16];
    if (!ask(question, answer, sizeof answer, true)) return 'C';
    switch (answer[0]) {
      case 'y': case 'Y': return 'Y';
      case 'n': case 'N': return 'N';
      case 'a': case 'A': return 'A';
      // "n[o]ne" answers 'L' because 'N' already means no.
      case 'o': case 'O': return 'L';
      case 'c': case 'C': return 'C';
      case 'r': case 'R': {
        char newName[1024];
        // End of input or an empty name returns 0 rather than 'R'.
        if (!ask("New name: ", newName, sizeof newName, true) || !newName[0]) return 0;
        copyString(name, newName, nameSize);
        return 'R';
      }
      default: break;
    }
  }
}

bool ConsoleUi::promptRetryWrite(const char* text) {
  clearProgress();
  std::fprintf(stderr, "%s\n", text);
  char answer[16];
  if (!ask("[r]etry or [c]ancel: ", answer, sizeof answer, true)) return false;
  return answer[0] == 'r' || answer[0] == 'R';
}

void ConsoleUi::waitForCloseAfterFatal() {
  // Everything the user needs is already on stderr.
  clearProgress();
  std::fflush(stderr);
}
