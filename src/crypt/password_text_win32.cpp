// Passwords are typed in the ANSI code page of the running system.
#include <windows.h>

#include "crypt/key_derivation.h"
#include "crypt/secure_wipe.h"

size_t passwordToUnits(const char* password, uint16_t* units, size_t capacity) {
  // Converted into ample room and then cut, so an over-long password keeps
  // its first units instead of failing the conversion.
  wchar_t wide[512];
  int written = MultiByteToWideChar(CP_ACP, 0, password, -1, wide, 512);
  size_t count = 0;
  if (written > 0) {
    count = size_t(written - 1);
    if (count > capacity) count = capacity;
    for (size_t i = 0; i < count; ++i) units[i] = uint16_t(wide[i]);
  }
  secureWipe(wide, sizeof wide);
  return count;
}
