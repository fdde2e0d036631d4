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
  bool ok = std::fgets(out, static_cast<int>(outSize), stdin) != nullptr;
  if (restore) tcsetattr(STDIN_FILENO, TCSADRAIN, &saved);
  if (!ok) {
    out[0] = 0;
    return false;
  }
  out[std::strcspn(out, "\r\n")] = 0;
  return true;
}

uint32_t milliseconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

}  // namespace console_sys
