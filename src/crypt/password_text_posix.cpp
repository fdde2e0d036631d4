// On POSIX the 8-bit code page is UTF-8: decode it to UTF-16 code units.
#include "crypt/key_derivation.h"

// Decodes the UTF-8 password one sequence at a time into UTF-16 units, stopping at the terminator
// or once capacity units are written. A bad lead byte, a missing continuation byte, a surrogate or
// a value above 0x10FFFF becomes U+FFFD. Code points from 0x10000 up take a surrogate pair: F0 9F
// 98 80 gives 0x1F600 and the units D83D DE00. When only one unit is left for a pair, the
// conversion ends there.
size_t passwordToUnits(const char* password, uint16_t* units, size_t capacity) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(password);
  size_t count = 0;
  while (*p != 0 && count < capacity) {
    uint32_t cp;
    int extra;
    unsigned char lead = *p;
    if (lead < 0x80) {
      cp = lead;
      extra = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      cp = lead & 0x1F;
      extra = 1;
    } else if ((lead & 0xF0) == 0xE0) {
      cp = lead & 0x0F;
      extra = 2;
    } else if ((lead & 0xF8) == 0xF0) {
      cp = lead & 0x07;
      extra = 3;
    } else {
      cp = 0xFFFD;
      extra = -1;
    }
    ++p;
    for (int i = 0; i < extra; ++i) {
      if ((*p & 0xC0) != 0x80) {
        cp = 0xFFFD;
        extra = -1;
        break;
      }
      cp = (cp << 6) | (*p & 0x3F);
      ++p;
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp >= 0x10000) {
      if (count + 2 > capacity) break;
      cp -= 0x10000;
      units[count++] = uint16_t(0xD800 + (cp >> 10));
      units[count++] = uint16_t(0xDC00 + (cp & 0x3FF));
    } else {
      units[count++] = uint16_t(cp);
    }
  }
  return count;
}
