// Character sets, comparison, formatting and heap through the system: the
// ANSI and OEM code pages of the user's Windows, the user's collation.
#include <windows.h>

#include "util/strings.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 units are wchar_t on Windows");

namespace {
const wchar_t* sys(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }
wchar_t* sys(char16_t* s) { return reinterpret_cast<wchar_t*>(s); }

// Byte counts the system takes as int.
int clampCount(size_t n) { return n > 0x7fffffff ? 0x7fffffff : static_cast<int>(n); }
}  // namespace

void fillLeadByteTable() {
  CPINFO info;
  g_state.leadByteTable[256] = (GetCPInfo(CP_ACP, &info) && info.MaxCharSize > 1) ? 1 : 0;
  for (int c = 0; c < 256; c++)
    g_state.leadByteTable[c] = IsDBCSLeadByte(static_cast<BYTE>(c)) ? 1 : 0;
}

int compareNoCase(const char* a, const char* b) {
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT, a, -1, b, -1) - 2;
}

int compareNoCaseN(const char* a, const char* b, size_t n) {
  // Counted lengths make the system compare exactly that many bytes, NULs
  // included; a string that ends earlier must take part only up to its end.
  int na = clampCount(strnlen(a, n));
  int nb = clampCount(strnlen(b, n));
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT, a, na, b, nb) - 2;
}

char upperAnsiChar(char c) {
  // CharUpperA takes a single character in the low word of the pointer.
  return static_cast<char>(reinterpret_cast<uintptr_t>(
      CharUpperA(reinterpret_cast<LPSTR>(static_cast<uintptr_t>(static_cast<unsigned char>(c))))));
}

char upperOemChar(char c) {
  char ansi = 0;
  char oem = c;
  OemToCharBuffA(&c, &ansi, 1);
  ansi = upperAnsiChar(ansi);
  CharToOemBuffA(&ansi, &oem, 1);
  return oem;
}

uint32_t nextUpperChar(const char*& p) {
  if (*p == 0) return 0;
  return static_cast<unsigned char>(upperAnsiChar(*p++));
}

bool ansiToWide(const char* src, char16_t* dst, size_t capacity) {
  // With no room the system would return the needed size instead.
  if (capacity == 0) return false;
  if (MultiByteToWideChar(CP_ACP, 0, src, -1, sys(dst), clampCount(capacity)) != 0) return true;
  dst[0] = 0;
  return false;
}

bool wideToAnsi(const char16_t* src, char* dst, size_t capacity) {
  if (capacity == 0) return false;
  if (WideCharToMultiByte(CP_ACP, 0, sys(src), -1, dst, clampCount(capacity), nullptr, nullptr) != 0)
    return true;
  dst[0] = 0;
  return false;
}

void oemToAnsi(const char* src, char* dst, size_t dstSize) {
  // Both code pages are single- or double-byte with the same byte length per
  // text, so a counted conversion is the whole-string one, bounded.
  if (dstSize == 0) return;
  size_t len = strnlen(src, dstSize - 1);
  OemToCharBuffA(src, dst, static_cast<DWORD>(len));
  dst[len] = 0;
}

void ansiToOem(const char* src, char* dst, size_t dstSize) {
  if (dstSize == 0) return;
  size_t len = strnlen(src, dstSize - 1);
  CharToOemBuffA(src, dst, static_cast<DWORD>(len));
  dst[len] = 0;
}

int formatStringV(char* buffer, const char* format, va_list args) {
  // The count the system returns on a cut result is not the text's length
  // everywhere; the text is.
  buffer[0] = 0;
  wvsprintfA(buffer, format, args);
  return static_cast<int>(strnlen(buffer, kFormatLimit));
}

void* heapAlloc(size_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes); }

void heapFree(void* block) {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

void* heapRealloc(void* block, size_t bytes) {
  if (block == nullptr) return HeapAlloc(GetProcessHeap(), 0, bytes);
  return HeapReAlloc(GetProcessHeap(), 0, block, bytes);
}
