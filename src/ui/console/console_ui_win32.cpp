/*
 * Windows console input for prompts. The terminal checks go through the C runtime descriptors,
 * readLine turns off echo through the console mode for the length of one read, and milliseconds
 * returns the system tick count.
 */
#include <windows.h>
#include <io.h>

#include <cstdio>
#include <cstring>

#include "ui/console/console_ui.h"

namespace console_sys {

bool stdinIsTerminal() { return _isatty(_fileno(stdin)) != 0; }
bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

bool readLine(char* out, size_t outSize, bool echo, const char* question) {
  if (!outSize) return false;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  bool restore = false;
  // Echo is turned off only when the input handle is a console whose mode can be read; a
  // redirected input keeps its mode and restore stays false.
  if (!echo && GetConsoleMode(in, &saved))
    restore = SetConsoleMode(in, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
  if (question) {
    std::fputs(question, stderr);
    std::fflush(stderr);
  }
  bool ok = std::fgets(out, static_cast<int>(outSize), stdin) != nullptr;
  if (restore) SetConsoleMode(in, saved);
  if (!ok) {
    out[0] = 0;
    return false;
  }
  out[std::strcspn(out, "\r\n")] = 0;
  return true;
}

uint32_t milliseconds() { return GetTickCount(); }

}  // namespace console_sys
