/*
 * Reads one line from the console itself with echo turned off, so it works even when standard
 * input and output are redirected. The prompt and the closing line break are written only when the
 * console output can be opened.
 */
#include <windows.h>

#include <cstring>

#include "crypt/secure_wipe.h"
#include "pack/password_prompt.h"

bool readHiddenLine(const char* prompt, char* out, size_t outSize) {
  if (outSize == 0) return false;
  out[0] = 0;
  // The console itself, not the standard handles, which may be redirected.
  HANDLE input = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return false;
  HANDLE output = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD saved = 0;
  bool restore = GetConsoleMode(input, &saved) != 0;
  // Line input makes ReadConsoleA return only after Enter, and processed input keeps Ctrl+C
  // working; echo is cleared so typed characters do not appear.
  if (restore) SetConsoleMode(input, (saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~DWORD(ENABLE_ECHO_INPUT));
  DWORD written = 0;
  if (output != INVALID_HANDLE_VALUE) WriteConsoleA(output, prompt, DWORD(strlen(prompt)), &written, nullptr);
  size_t length = 0;
  bool gotLine = false;
  char c;
  for (;;) {
    DWORD n = 0;
    if (!ReadConsoleA(input, &c, 1, &n, nullptr) || n == 0) break;
    // Enter arrives as "\r\n": the "\r" is dropped and the "\n" ends the line.
    if (c == '\r') continue;
    if (c == '\n') {
      gotLine = true;
      break;
    }
    // Characters past the buffer are read but dropped, and one byte is always left for the
    // terminating zero.
    if (length + 1 < outSize) out[length++] = c;
  }
  out[length] = 0;
  c = 0;
  if (restore) SetConsoleMode(input, saved);
  if (output != INVALID_HANDLE_VALUE) {
    WriteConsoleA(output, "\r\n", 2, &written, nullptr);
    CloseHandle(output);
  }
  CloseHandle(input);
  // Input that ended with nothing typed counts as no answer, but an empty line ended by Enter
  // still returns true.
  if (!gotLine && length == 0) {
    secureWipe(out, outSize);
    return false;
  }
  return true;
}
