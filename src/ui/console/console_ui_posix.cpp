#include <errno.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "ui/console/console_ui.h"

namespace console_sys {

bool stdinIsTerminal() { return isatty(STDIN_FILENO) != 0; }
bool stderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

bool readLine(char* out, size_t outSize, bool echo, const char* question) {
  if (!outSize) return false;
  struct termios saved;
  bool restore = false;
  if (!echo && tcgetattr(STDIN_FILENO, &saved) == 0) {
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    restore = tcsetattr(STDIN_FILENO, TCSADRAIN, &quiet) == 0;
  }
  if (question) {
    std::fputs(question, stderr);
    std::fflush(stderr);
  }
  // Byte by byte from the descriptor, not through stdio: a password read
  // into stdin's buffer would stay there after the caller wiped its copy.
  // The rest of an overlong line is read and dropped.
  size_t n = 0;
  bool any = false;
  for (;;) {
    char c;
    ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    any = true;
    if (c == '\n') break;
    if (n + 1 < outSize) out[n++] = c;
  }
  out[n] = 0;
  if (restore) tcsetattr(STDIN_FILENO, TCSADRAIN, &saved);
  if (!any) return false;
  out[std::strcspn(out, "\r")] = 0;
  return true;
}

uint32_t milliseconds() {
  // Asked before every read from the archive, to pace the checks for Ctrl+C
  // and the flushes of buffered lines (100 ms apart): the coarse clock, a few
  // milliseconds fine, is enough for that and far cheaper to read.
  struct timespec ts;
#ifdef CLOCK_MONOTONIC_COARSE
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0)
#endif
    clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

}  // namespace console_sys
