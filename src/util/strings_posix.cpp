// Character sets on Linux: the 8-bit "ANSI" text is UTF-8, the OEM code page
// is code page 437, and case-insensitive comparison folds letters by their
// Unicode case (ASCII, Latin, Greek, Cyrillic, Armenian, full-width), so
// that "é" and "É" are the same name as a user expects.
#include <cstdio>
#include <cstdlib>

#include "util/strings.h"

namespace {

// Code page 437, bytes 0x80..0xFF. The lower half is ASCII.
const char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

uint32_t oemToCodePoint(unsigned char b) { return b < 0x80 ? b : kCp437High[b - 0x80]; }

// The OEM byte for a code point, or -1 when code page 437 has none.
int codePointToOem(uint32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  for (int i = 0; i < 128; i++)
    if (kCp437High[i] == cp) return 0x80 + i;
  return -1;
}

// Decodes one well-formed UTF-8 character at p (not the terminator) and moves
// p past it. Returns -1 for a malformed or overlong sequence or an encoded
// surrogate, moving p past the first byte only.
int32_t decodeUtf8(const unsigned char*& p) {
  uint32_t b = p[0];
  if (b < 0x80) {
    p++;
    return static_cast<int32_t>(b);
  }
  int follow;
  uint32_t cp;
  uint32_t minimum;
  if (b >= 0xC2 && b <= 0xDF) {
    follow = 1, cp = b & 0x1F, minimum = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    follow = 2, cp = b & 0x0F, minimum = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    follow = 3, cp = b & 0x07, minimum = 0x10000;
  } else {
    p++;
    return -1;
  }
  for (int i = 1; i <= follow; i++) {
    if ((p[i] & 0xC0) != 0x80) {
      p++;
      return -1;
    }
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    p++;
    return -1;
  }
  p += 1 + follow;
  return static_cast<int32_t>(cp);
}

size_t encodeUtf8(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Simple (one to one) upper-case mapping for the scripts names are commonly
// written in. Characters whose upper case is longer (German sharp s) stay.
uint32_t foldUpper(uint32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  if (c < 0x100) {
    if (c == 0xB5) return 0x39C;
    if (c == 0xFF) return 0x178;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
    return c;
  }
  auto evenUpper = [](uint32_t x) { return (x & 1) ? x - 1 : x; };  // pairs: upper even
  auto oddUpper = [](uint32_t x) { return (x & 1) ? x : x - 1; };   // pairs: upper odd
  if (c < 0x250) {
    if (c == 0x131) return 'I';
    if (c == 0x17F) return 'S';
    if (c <= 0x137) return c == 0x130 ? c : evenUpper(c);
    if (c >= 0x139 && c <= 0x148) return oddUpper(c);
    if (c >= 0x14A && c <= 0x177) return evenUpper(c);
    if (c >= 0x179 && c <= 0x17E) return oddUpper(c);
    if (c >= 0x1CD && c <= 0x1DC) return oddUpper(c);
    if (c >= 0x1DE && c <= 0x1EF) return evenUpper(c);
    if (c >= 0x1F8 && c <= 0x21F) return evenUpper(c);
    if (c >= 0x222 && c <= 0x233) return evenUpper(c);
    return c;
  }
  if (c >= 0x370 && c < 0x400) {
    if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return c - 32;
    if (c == 0x3C2) return 0x3A3;
    if (c == 0x3AC) return 0x386;
    if (c >= 0x3AD && c <= 0x3AF) return c - 37;
    if (c == 0x3CC) return 0x38C;
    if (c == 0x3CD || c == 0x3CE) return c - 63;
    return c;
  }
  if (c >= 0x400 && c < 0x530) {
    if (c >= 0x430 && c <= 0x44F) return c - 32;
    if (c >= 0x450 && c <= 0x45F) return c - 80;
    if (c >= 0x460 && c <= 0x481) return evenUpper(c);
    if (c >= 0x48A && c <= 0x4BF) return evenUpper(c);
    if (c >= 0x4C1 && c <= 0x4CE) return oddUpper(c);
    if (c == 0x4CF) return 0x4C0;
    if (c >= 0x4D0 && c <= 0x52F) return evenUpper(c);
    return c;
  }
  if (c >= 0x561 && c <= 0x586) return c - 48;
  if (c >= 0x1E00 && c <= 0x1E95) return evenUpper(c);
  if (c >= 0x1EA0 && c <= 0x1EFF) return evenUpper(c);
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 32;
  return c;
}

// A comparable value for the character at p: its folded code point, or a
// value above every code point for each byte of a malformed sequence, so
// that different malformed bytes still differ. 0 at the end.
uint32_t nextFolded(const unsigned char*& p, const unsigned char* end) {
  if (p >= end || *p == 0) return 0;
  const unsigned char* start = p;
  int32_t cp = decodeUtf8(p);
  if (p > end) {  // the sequence runs past the counted part
    p = start + 1;
    cp = -1;
  }
  if (cp < 0) return 0x110000u + *start;
  return foldUpper(static_cast<uint32_t>(cp));
}

int compareFolded(const char* a, size_t na, const char* b, size_t nb) {
  const unsigned char* pa = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* pb = reinterpret_cast<const unsigned char*>(b);
  const unsigned char* ea = pa + na;
  const unsigned char* eb = pb + nb;
  for (;;) {
    uint32_t ca = nextFolded(pa, ea);
    uint32_t cb = nextFolded(pb, eb);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

}  // namespace

void fillLeadByteTable() {
  // UTF-8 has characters of up to four bytes, but none of its bytes is a
  // double-byte lead byte: scans step byte by byte, which is right for
  // UTF-8 because no byte of a multi-byte character is ASCII.
  std::memset(g_state.leadByteTable, 0, sizeof g_state.leadByteTable);
  g_state.leadByteTable[256] = 1;
}

int compareNoCase(const char* a, const char* b) {
  return compareFolded(a, std::strlen(a), b, std::strlen(b));
}

int compareNoCaseN(const char* a, const char* b, size_t n) {
  return compareFolded(a, strnlen(a, n), b, strnlen(b, n));
}

char upperOemChar(char c) {
  uint32_t cp = foldUpper(oemToCodePoint(static_cast<unsigned char>(c)));
  int oem = codePointToOem(cp);
  return oem < 0 ? c : static_cast<char>(oem);
}

char upperAnsiChar(char c) {
  // A single byte of UTF-8 is a whole character only below 0x80.
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

uint32_t nextUpperChar(const char*& p) {
  if (*p == 0) return 0;
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  int32_t cp = decodeUtf8(u);
  uint32_t result = cp < 0 ? 0x110000u + static_cast<unsigned char>(*p) : foldUpper(static_cast<uint32_t>(cp));
  p = reinterpret_cast<const char*>(u);
  return result;
}

bool ansiToWide(const char* src, char16_t* dst, size_t capacity) {
  if (capacity == 0) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(src);
  size_t out = 0;
  while (*p != 0) {
    int32_t cp = decodeUtf8(p);
    if (cp < 0) cp = 0xFFFD;  // as the system does for malformed input
    size_t need = cp > 0xFFFF ? 2 : 1;
    if (out + need + 1 > capacity) {
      dst[0] = 0;
      return false;
    }
    if (cp > 0xFFFF) {
      dst[out++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      dst[out++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      dst[out++] = static_cast<char16_t>(cp);
    }
  }
  dst[out] = 0;
  return true;
}

bool wideToAnsi(const char16_t* src, char* dst, size_t capacity) {
  if (capacity == 0) return false;
  size_t out = 0;
  for (size_t i = 0; src[i] != 0; i++) {
    uint32_t cp = src[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (src[i + 1] - 0xDC00);
      i++;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    char bytes[4];
    size_t n = encodeUtf8(cp, bytes);
    if (out + n + 1 > capacity) {
      dst[0] = 0;
      return false;
    }
    std::memcpy(dst + out, bytes, n);
    out += n;
  }
  dst[out] = 0;
  return true;
}

void oemToAnsi(const char* src, char* dst, size_t dstSize) {
  if (dstSize == 0) return;
  // Measure what fits first, then write from the end backwards: every
  // character gets at least as long, so an in-place conversion never
  // overwrites bytes it has still to read.
  size_t in = 0;
  size_t out = 0;
  for (; src[in] != 0; in++) {
    char bytes[4];
    size_t n = encodeUtf8(oemToCodePoint(static_cast<unsigned char>(src[in])), bytes);
    if (out + n + 1 > dstSize) break;
    out += n;
  }
  dst[out] = 0;
  while (in > 0) {
    in--;
    char bytes[4];
    size_t n = encodeUtf8(oemToCodePoint(static_cast<unsigned char>(src[in])), bytes);
    out -= n;
    std::memmove(dst + out, bytes, n);
  }
}

void ansiToOem(const char* src, char* dst, size_t dstSize) {
  if (dstSize == 0) return;
  // Never longer than the input, so in place works front to back.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(src);
  size_t out = 0;
  while (*p != 0 && out + 1 < dstSize) {
    int32_t cp = decodeUtf8(p);
    int oem = cp < 0 ? -1 : codePointToOem(static_cast<uint32_t>(cp));
    dst[out++] = oem < 0 ? '?' : static_cast<char>(oem);
  }
  dst[out] = 0;
}

int formatStringV(char* buffer, const char* format, va_list args) {
  int n = std::vsnprintf(buffer, kFormatLimit, format, args);
  if (n < 0) {
    buffer[0] = 0;
    return 0;
  }
  return n < static_cast<int>(kFormatLimit) ? n : static_cast<int>(kFormatLimit - 1);
}

void* heapAlloc(size_t bytes) { return std::malloc(bytes != 0 ? bytes : 1); }

void heapFree(void* block) { std::free(block); }

void* heapRealloc(void* block, size_t bytes) {
  // realloc with 0 bytes may free the block; keep a live block as the
  // process heap does.
  return std::realloc(block, bytes != 0 ? bytes : 1);
}
