#include <windows.h>

#include <cstring>

#include "util/file_system.h"

bool appendLineToFile(const char* name, const char* text, bool truncate) {
  // Shared for writing: an elevated copy of the module appends to the log
  // its parent keeps.
  HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         truncate ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  if (text) {
    SetFilePointer(h, 0, nullptr, FILE_END);
    DWORD done = 0;
    const DWORD n = static_cast<DWORD>(std::strlen(text));
    ok = WriteFile(h, text, n, &done, nullptr) && done == n &&
         WriteFile(h, "\r\n", 2, &done, nullptr) && done == 2;
  }
  return CloseHandle(h) != FALSE && ok;
}
