// The portable half of the string helpers; the system-facing half (code
// pages, comparison, heap, formatting) lives in strings_win32.cpp and
// strings_posix.cpp.
#include "util/strings.h"

#include <cstdlib>

// Steps with nextChar so a trail byte is never compared. The match test comes before the
// terminator test, so c == 0 returns the terminator's position.
const char* findChar(const char* s, int c) {
  char want = static_cast<char>(c);
  for (const char* p = s;; p = nextChar(p)) {
    if (*p == want) return p;
    if (*p == 0) return nullptr;
  }
}

const char* findLastChar(const char* s, int c) {
  char want = static_cast<char>(c);
  // The loop below stops before the terminator, so a search for 0 is answered here.
  if (want == 0) return s + std::strlen(s);
  const char* found = nullptr;
  for (const char* p = s; *p != 0; p = nextChar(p))
    if (*p == want) found = p;
  return found;
}

// i + 1 < dstSize keeps the last byte for the terminator. With dstSize 4 and "abcdef", dst becomes
// "abc".
char* copyString(char* dst, const char* src, size_t dstSize) {
  if (dstSize == 0) return dst;
  size_t i = 0;
  for (; i + 1 < dstSize && src[i] != 0; i++) dst[i] = src[i];
  dst[i] = 0;
  return dst;
}

char* copyStringN(char* dst, const char* src, size_t n) {
  for (size_t i = 0; i < n; i++) {
    dst[i] = src[i];
    if (src[i] == 0) break;
  }
  return dst;
}

// strnlen is bounded by dstSize: when dst holds no terminator within the buffer, len equals
// dstSize and nothing is appended. With dstSize 8 and "abc", up to 4 more bytes are copied.
char* appendString(char* dst, const char* src, size_t dstSize) {
  size_t len = strnlen(dst, dstSize);
  if (len < dstSize) copyString(dst + len, src, dstSize - len);
  return dst;
}

uint32_t parseDecimal(const char* s) {
  uint32_t value = 0;
  // Unsigned arithmetic wraps modulo 2^32 on overflow.
  for (; isDecimalDigit(*s); s++) value = value * 10 + static_cast<uint32_t>(*s - '0');
  return value;
}

size_t wideLength(const char16_t* s) {
  size_t n = 0;
  while (s[n] != 0) n++;
  return n;
}

char16_t* copyWide(char16_t* dst, const char16_t* src, size_t dstSize) {
  if (dstSize == 0) return dst;
  size_t i = 0;
  for (; i + 1 < dstSize && src[i] != 0; i++) dst[i] = src[i];
  dst[i] = 0;
  return dst;
}

char16_t* copyWideN(char16_t* dst, const char16_t* src, size_t n) {
  for (size_t i = 0; i < n; i++) {
    dst[i] = src[i];
    if (src[i] == 0) break;
  }
  return dst;
}

char16_t* appendWide(char16_t* dst, const char16_t* src, size_t dstSize) {
  size_t len = 0;
  while (len < dstSize && dst[len] != 0) len++;
  if (len < dstSize) copyWide(dst + len, src, dstSize - len);
  return dst;
}

// The match test comes before the terminator test, so c == 0 finds the terminator.
const char16_t* findWide(const char16_t* s, char16_t c) {
  for (;; s++) {
    if (*s == c) return s;
    if (*s == 0) return nullptr;
  }
}

const char16_t* findLastWide(const char16_t* s, char16_t c) {
  if (c == 0) return s + wideLength(s);
  const char16_t* found = nullptr;
  for (; *s != 0; s++)
    if (*s == c) found = s;
  return found;
}

const char16_t* findWideOf(const char16_t* s, const char16_t* set) {
  for (; *s != 0; s++)
    if (findWide(set, *s) != nullptr) return s;
  return nullptr;
}

int compareWide(const char16_t* a, const char16_t* b) {
  // The loop also stops when b ends first, because *a is then nonzero and differs from *b. Units
  // are promoted to int, so the difference cannot overflow.
  while (*a != 0 && *a == *b) {
    a++;
    b++;
  }
  return static_cast<int>(*a) - static_cast<int>(*b);
}

uint32_t parseDecimalW(const char16_t* s) {
  uint32_t value = 0;
  for (; *s >= u'0' && *s <= u'9'; s++) value = value * 10 + static_cast<uint32_t>(*s - u'0');
  return value;
}

int formatString(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = formatStringV(buffer, format, args);
  va_end(args);
  return n;
}

char toUpperChar(char c) {
  // Through the OEM table 'i' would become a dotted capital I in a Turkish
  // locale; drive letters and masks need the plain one.
  if (c == 'i') return 'I';
  return upperOemChar(c);
}

const char* oemToAnsiStatic(const char* src) {
  // One static buffer shared by every call; a second call overwrites the first result.
  static char buffer[kPathChars];
  oemToAnsi(src, buffer, sizeof buffer);
  return buffer;
}

void utf8ToWide(const char* src, char16_t* dst, size_t capacity) {
  if (capacity == 0) return;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
  size_t out = 0;
  // room counts the units still free before the terminator. It is clamped so the conversion to
  // long stays positive.
  long room = static_cast<long>(capacity > 0x7fffffff ? 0x7fffffff : capacity) - 1;
  while (*s != 0) {
    uint32_t b = *s;
    uint32_t cp;
    int follow;
    if (b < 0x80) {
      cp = b;
      follow = 0;
    } else if (b >= 0xC0 && b <= 0xDF) {
      cp = b & 0x1F;
      follow = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cp = b & 0x0F;
      follow = 2;
    } else if (b >= 0xF0 && b <= 0xF7) {
      cp = b & 0x07;
      follow = 3;
    } else {
      break;  // stray continuation byte or 0xF8..0xFF
    }
    bool ok = true;
    for (int i = 1; i <= follow; i++) {
      // The terminator is not a continuation byte, so this never reads past it.
      if ((s[i] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (!ok) break;
    s += 1 + follow;
    // The character's bytes are already consumed. When no unit is free, conversion stops here.
    if (--room < 0) break;
    if (cp <= 0xFFFF) {
      dst[out++] = static_cast<char16_t>(cp);
      continue;
    }
    // A surrogate pair needs a second free unit; without it the pair is dropped whole. With
    // capacity 3, "a" followed by U+1F600 gives just "a".
    if (--room < 0 || cp > 0x10FFFF) break;
    // Example: U+1F600 gives 0xF600 after subtracting 0x10000, so the high unit is 0xD800 + 0x3D =
    // 0xD83D and the low unit is 0xDC00 + 0x200 = 0xDE00.
    dst[out++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
    dst[out++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
  dst[out] = 0;
}

// dst must hold 2 * maxUnits bytes. The terminating unit is written before the loop stops.
void wideToBytesLE(const char16_t* src, uint8_t* dst, size_t maxUnits) {
  for (size_t i = 0; i < maxUnits; i++) {
    char16_t u = src[i];
    dst[2 * i] = static_cast<uint8_t>(u & 0xFF);
    dst[2 * i + 1] = static_cast<uint8_t>(u >> 8);
    if (u == 0) break;
  }
}

void bytesLEToWide(const uint8_t* src, char16_t* dst, size_t maxUnits) {
  for (size_t i = 0; i < maxUnits; i++) {
    char16_t u = static_cast<char16_t>(src[2 * i] | (src[2 * i + 1] << 8));
    dst[i] = u;
    if (u == 0) break;
  }
}

// ---------------------------------------------------------------------------

namespace {
// std::_Exit ends the process at once, with no destructors or atexit handlers.
[[noreturn]] void defaultOutOfMemory() { std::_Exit(8); }
OutOfMemoryHandler g_outOfMemory = defaultOutOfMemory;
}  // namespace

void setOutOfMemoryHandler(OutOfMemoryHandler handler) {
  // Passing nullptr restores the default handler.
  g_outOfMemory = handler != nullptr ? handler : defaultOutOfMemory;
}

void reportOutOfMemory() {
  g_outOfMemory();
  // A handler that returns would leave the caller without memory it relies on.
  std::_Exit(8);
}

void* growBlock(void* block, size_t elemSize, size_t& used, size_t& capacity, size_t n) {
  // used + n would wrap past SIZE_MAX, so this counts as out of memory.
  if (n > SIZE_MAX - used) reportOutOfMemory();
  used += n;
  if (used <= capacity) return block;
  // Example: capacity 100 grows to 100 + 25 + 32 = 157. From 0, the first growth gives 32, or the
  // needed count when that is larger.
  size_t grown = capacity + capacity / 4 + 32;
  // The sum wrapped, so it saturates instead.
  if (grown < capacity) grown = SIZE_MAX;
  size_t newCapacity = grown > used ? grown : used;
  // Guards the byte count newCapacity * elemSize against overflow.
  if (newCapacity > SIZE_MAX / elemSize) reportOutOfMemory();
  void* moved = heapRealloc(block, newCapacity * elemSize);
  if (moved == nullptr) reportOutOfMemory();
  capacity = newCapacity;
  return moved;
}

// ---------------------------------------------------------------------------

StringList::~StringList() {
  chars.free();
  wideChars.free();
  wideIndex.free();
}

size_t StringList::add(const char* text, const char16_t* wide) {
  // Offset of the new string, taken before growing. Offsets rise with each add, so wideIndex stays
  // ascending.
  size_t offset = chars.used;
  size_t len = std::strlen(text) + 1;
  std::memcpy(chars.grow(len), text, len);
  // Only strings with a companion get a wideIndex entry. Their companions are packed in wideChars
  // in the same order.
  if (wide != nullptr && wide[0] != 0) {
    *wideIndex.grow(1) = static_cast<uint32_t>(offset);
    size_t wlen = wideLength(wide) + 1;
    std::memcpy(wideChars.grow(wlen), wide, wlen * sizeof(char16_t));
  }
  count++;
  return offset;
}

bool StringList::next(const char** text, const char16_t** wide) {
  if (readPos >= chars.used) {
    if (text != nullptr) *text = nullptr;
    if (wide != nullptr) *wide = nullptr;
    return false;
  }
  const char* here = chars.data + readPos;
  const char16_t* companion = nullptr;
  // Reading is strictly sequential: the next unused wideIndex entry pairs with this string only
  // when its offset equals readPos. That offset also marks where the next companion starts in
  // wideChars.
  if (wideIndexPos < wideIndex.used && wideIndex.data[wideIndexPos] == readPos) {
    wideIndexPos++;
    companion = wideChars.data + wideReadPos;
    wideReadPos += wideLength(companion) + 1;
  }
  if (text != nullptr) *text = here;
  if (wide != nullptr) *wide = companion;
  readPos += std::strlen(here) + 1;
  return true;
}

bool StringList::nextCopy(char* text, char16_t* wide, size_t size) {
  if (text == nullptr) return false;
  const char* s;
  const char16_t* w;
  if (!next(&s, &w)) return false;
  copyString(text, s, size);
  // The same size bounds both buffers.
  if (wide != nullptr) copyWide(wide, w != nullptr ? w : u"", size);
  return true;
}

// The content is kept; only the three read cursors go back to the start.
void StringList::rewind() {
  readPos = 0;
  wideReadPos = 0;
  wideIndexPos = 0;
}

void StringList::reset() {
  rewind();
  chars.free();
  wideChars.free();
  wideIndex.free();
  count = 0;
}

namespace {

// The bounded output of formatBoundedV.
struct FormatSink {
  char* out;
  size_t size;
  size_t len = 0;
  void put(char c) {
    // Once len + 1 reaches size, further characters are dropped, so the final byte stays for the
    // terminator. len counts only the stored characters.
    if (len + 1 < size) out[len++] = c;
  }
  void pad(size_t n, char c) {
    for (; n > 0; n--) put(c);
  }
};

// Digits of v in the base, most significant first; returns their count.
int toDigits(unsigned long long v, unsigned base, bool upper, char* digits) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // A 64-bit value has at most 20 decimal or 16 hex digits. The do/while writes "0" for zero.
  char reversed[24];
  int n = 0;
  do {
    reversed[n++] = set[v % base];
    v /= base;
  } while (v != 0);
  for (int i = 0; i < n; i++) digits[i] = reversed[n - 1 - i];
  return n;
}

}  // namespace

int formatBoundedV(char* out, size_t size, const char* format, va_list args) {
  // Returns 0 at once, with nothing written.
  if (out == nullptr || size == 0) return 0;
  FormatSink sink{out, size};
  for (const char* p = format ? format : ""; *p != 0; p++) {
    if (*p != '%') {
      sink.put(*p);
      continue;
    }
    const char* start = p++;
    bool left = false, zero = false;
    // Each '-' sets left and each '0' sets zero, in any order and any number.
    for (; *p == '-' || *p == '0'; p++) (*p == '-' ? left : zero) = true;
    size_t width = 0;
    for (; *p >= '0' && *p <= '9'; p++) width = width * 10 + size_t(*p - '0');
    // size_t(-1) means no precision given, so %s is not cut.
    size_t precision = size_t(-1);
    if (*p == '.') {
      precision = 0;
      for (p++; *p >= '0' && *p <= '9'; p++) precision = precision * 10 + size_t(*p - '0');
    }
    int longs = 0;
    bool sizeT = false;
    // 'h' is accepted and ignored, so the argument is read as int or unsigned.
    for (; *p == 'l' || *p == 'z' || *p == 'h'; p++) {
      if (*p == 'l') longs++;
      if (*p == 'z') sizeT = true;
    }
    char digits[24];
    const char* text = digits;
    size_t textLen = 0;
    bool negative = false;
    switch (*p) {
      case '%':
        sink.put('%');
        continue;
      case 's': {
        const char* s = va_arg(args, const char*);
        text = s ? s : "(null)";
        while (textLen < precision && text[textLen] != 0) textLen++;
        break;
      }
      case 'c':
        digits[0] = static_cast<char>(va_arg(args, int));
        textLen = 1;
        break;
      case 'd':
      case 'i': {
        long long v = sizeT    ? static_cast<long long>(va_arg(args, ptrdiff_t))
                      : longs > 1 ? va_arg(args, long long)
                      : longs == 1 ? static_cast<long long>(va_arg(args, long))
                                   : static_cast<long long>(va_arg(args, int));
        negative = v < 0;
        // Negating through unsigned arithmetic also handles the most negative long long.
        unsigned long long magnitude =
            negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        textLen = size_t(toDigits(magnitude, 10, false, digits));
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        unsigned long long v = sizeT    ? static_cast<unsigned long long>(va_arg(args, size_t))
                               : longs > 1 ? va_arg(args, unsigned long long)
                               : longs == 1 ? static_cast<unsigned long long>(va_arg(args, unsigned long))
                                            : static_cast<unsigned long long>(va_arg(args, unsigned));
        textLen = size_t(toDigits(v, *p == 'u' ? 10 : 16, *p == 'X', digits));
        break;
      }
      default:
        // Not ours: the text stands as it is (up to the end of the format).
        for (const char* c = start; c <= p && *c != 0; c++) sink.put(*c);
        // When the conversion character is the terminator, p steps back so the loop's p++ lands on
        // it and the loop ends.
        if (*p == 0) p--;
        continue;
    }
    const size_t shown = textLen + (negative ? 1 : 0);
    const size_t fill = width > shown ? width - shown : 0;
    // '0' is ignored for %s and %c and when '-' is given. Example: "%05d" with -42 gives shown 3
    // and fill 2, producing "-0042". "%-4s" with "ab" gives "ab  ".
    const bool zeros = zero && !left && *p != 's' && *p != 'c';
    if (!left && !zeros) sink.pad(fill, ' ');
    if (negative) sink.put('-');
    if (zeros) sink.pad(fill, '0');
    for (size_t i = 0; i < textLen; i++) sink.put(text[i]);
    if (left) sink.pad(fill, ' ');
  }
  // sink.len is always below size, so the terminator fits.
  out[sink.len] = 0;
  return static_cast<int>(sink.len);
}

int formatBounded(char* out, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = formatBoundedV(out, size, format, args);
  va_end(args);
  return n;
}
