// Strings and character sets.
//
// Text types used across the engine:
//   - 8-bit text is `char`, NUL-terminated, in the ANSI code page (on Linux the
//     ANSI code page is UTF-8). Some names arrive in the OEM code page (on
//     Linux: code page 437).
//   - UTF-16 text is `char16_t`, NUL-terminated, everywhere in the engine.
//     Only the *_win32.cpp files turn it into `wchar_t` (same size there) with
//     a reinterpret_cast when they call the system.
//
// 8-bit scans step by characters through g_state.leadByteTable: while entry
// 256 is 0 every scan goes byte by byte; otherwise a lead byte and the byte
// after it are one character.
//
// Operations never throw. Conversions report failure through their result.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "run/run_state.h"

// ---------------------------------------------------------------------------
// Multi-byte stepping (8-bit, ANSI code page)

// Fills g_state.leadByteTable from the ANSI code page. The first thing the
// main flow does. On Linux (UTF-8) entry 256 is 1 and no byte is a lead byte,
// as on Windows with UTF-8 as the ANSI code page.
void fillLeadByteTable();

inline bool isLeadByte(unsigned char c) {
  return g_state.leadByteTable[256] != 0 && g_state.leadByteTable[c] != 0;
}

// Next character: p + 2 after a lead byte, else p + 1. A lead byte right
// before the terminator counts as one byte, so scans never pass the end.
inline const char* nextChar(const char* p) {
  if (isLeadByte(static_cast<unsigned char>(*p)) && p[1] != 0) return p + 2;
  return p + 1;
}
inline char* nextChar(char* p) {
  return const_cast<char*>(nextChar(static_cast<const char*>(p)));
}

// First / last position of character c, stepping by characters so a trail
// byte is never compared. nullptr when absent. c == 0 finds the terminator.
const char* findChar(const char* s, int c);
const char* findLastChar(const char* s, int c);
inline char* findChar(char* s, int c) {
  return const_cast<char*>(findChar(static_cast<const char*>(s), c));
}
inline char* findLastChar(char* s, int c) {
  return const_cast<char*>(findLastChar(static_cast<const char*>(s), c));
}

// ---------------------------------------------------------------------------
// Byte-wise string operations (lengths in bytes). The plain ones (length,
// copy, find byte, compare memory) are the standard library's.

// Bounded copy into a buffer of dstSize bytes: at most dstSize - 1 characters,
// always terminated (nothing is written when dstSize is 0). Returns dst.
char* copyString(char* dst, const char* src, size_t dstSize);
// Copies at most n characters; stops after copying the terminator. Writes no
// terminator when n runs out first (the caller's buffer must allow for that).
char* copyStringN(char* dst, const char* src, size_t n);
// Appends src to the string in dst, a buffer of dstSize bytes; truncates and
// always terminates. Returns dst.
char* appendString(char* dst, const char* src, size_t dstSize);
// Parses the decimal digits at the start of s (no sign, no spaces); 0 when
// there are none. Wraps around on overflow.
uint32_t parseDecimal(const char* s);
inline bool isDecimalDigit(int c) { return c >= '0' && c <= '9'; }

// ---------------------------------------------------------------------------
// UTF-16 twins

size_t wideLength(const char16_t* s);
// Bounded copy into a buffer of dstSize units; always terminated.
char16_t* copyWide(char16_t* dst, const char16_t* src, size_t dstSize);
// At most n units, stops after the terminator; none written when n runs out.
char16_t* copyWideN(char16_t* dst, const char16_t* src, size_t n);
char16_t* appendWide(char16_t* dst, const char16_t* src, size_t dstSize);
const char16_t* findWide(const char16_t* s, char16_t c);
const char16_t* findLastWide(const char16_t* s, char16_t c);
// First unit of s that occurs in set, nullptr when none does.
const char16_t* findWideOf(const char16_t* s, const char16_t* set);
inline char16_t* findWide(char16_t* s, char16_t c) {
  return const_cast<char16_t*>(findWide(static_cast<const char16_t*>(s), c));
}
inline char16_t* findLastWide(char16_t* s, char16_t c) {
  return const_cast<char16_t*>(findLastWide(static_cast<const char16_t*>(s), c));
}
// Exact comparison: 0 equal, <0 / >0 by unit value.
int compareWide(const char16_t* a, const char16_t* b);
uint32_t parseDecimalW(const char16_t* s);

// ---------------------------------------------------------------------------
// Formatting

// Formats into buffer (at least kFormatLimit bytes) with the Win32 wsprintf
// rules: %d %i %u %x %X %c %s and the l/h size prefixes, 32-bit arguments,
// no floating point. At most kFormatLimit - 1 characters are produced.
// Returns the length of the result.
constexpr size_t kFormatLimit = 1024;
int formatString(char* buffer, const char* format, ...);
int formatStringV(char* buffer, const char* format, va_list args);

// Formats into out, size bytes with the terminator, cutting what does not
// fit, with our own code (no C library printing in the module): %s %c %d %i
// %u %x %X %%, the flags '-' and '0', a width, a precision for %s and the
// l/ll/z size prefixes. Any other conversion is copied as it stands and takes
// no argument. Returns the length of the result.
int formatBounded(char* out, size_t size, const char* format, ...);
int formatBoundedV(char* out, size_t size, const char* format, va_list args);

// ---------------------------------------------------------------------------
// Comparison and case

// Case-insensitive comparison as the user's locale sorts names: 0 when equal,
// negative when a sorts before b, positive otherwise.
int compareNoCase(const char* a, const char* b);
// The same over at most the first n bytes of each; a string that ends earlier
// takes part up to its end.
int compareNoCaseN(const char* a, const char* b, size_t n);
// Upper case of one 8-bit character: 'i' always gives 'I' (whatever the
// locale); any other goes through upperOemChar.
char toUpperChar(char c);
// Upper case of a character of the OEM code page (through the ANSI code page
// and back).
char upperOemChar(char c);
// Upper case of a single byte of the ANSI code page (the system's
// one-character upper-casing).
char upperAnsiChar(char c);
// Reads the character at p for case-insensitive matching, upper-cased, and
// moves p past it; returns 0 (and leaves p) at the terminator. On Windows one
// byte at a time (upperAnsiChar); on Linux one UTF-8 character, case-folded
// so that non-ASCII letters match their other case too.
uint32_t nextUpperChar(const char*& p);

// ---------------------------------------------------------------------------
// Character set conversions

// ANSI -> UTF-16, the whole string with its terminator. False when it fails,
// also when the result does not fit in capacity units; the output is then
// the empty string (when capacity > 0).
bool ansiToWide(const char* src, char16_t* dst, size_t capacity);
// UTF-16 -> ANSI, same rules, capacity in bytes.
bool wideToAnsi(const char16_t* src, char* dst, size_t capacity);
// OEM -> ANSI and back, whole string, into a buffer of dstSize bytes
// (truncated there, always terminated). dst may be src. On Linux the ANSI
// text (UTF-8) can be longer than its OEM form; characters that do not fit
// are dropped whole. ANSI -> OEM never lengthens the text.
void oemToAnsi(const char* src, char* dst, size_t dstSize);
void ansiToOem(const char* src, char* dst, size_t dstSize);
// OEM -> ANSI into one shared buffer of kPathChars bytes; each call
// overwrites the previous result.
const char* oemToAnsiStatic(const char* src);
// UTF-8 -> UTF-16. The output always ends with a terminator and holds at most
// capacity - 1 units. Stops at the first invalid sequence or when full
// (a pair that does not fit whole is dropped); never fails.
void utf8ToWide(const char* src, char16_t* dst, size_t capacity);
// Each unit as two bytes, low byte first, up to and including the terminating
// zero unit, at most maxUnits units.
void wideToBytesLE(const char16_t* src, uint8_t* dst, size_t maxUnits);
// Two bytes per unit, low byte first, up to and including the first zero
// unit, at most maxUnits units (no terminator is added when none was met).
void bytesLEToWide(const uint8_t* src, char16_t* dst, size_t maxUnits);

// ---------------------------------------------------------------------------
// Heap (the process heap on Windows)

void* heapAlloc(size_t bytes);               // not cleared; nullptr when exhausted
void heapFree(void* block);                  // nullptr is ignored
void* heapRealloc(void* block, size_t bytes);  // keeps the content; nullptr on failure

// What runs when memory runs out where the run cannot go on (a GrowBuffer
// that cannot grow). The error reporting installs its fatal handler; the
// default ends the process with exit code 8. A handler must not return.
using OutOfMemoryHandler = void (*)();
void setOutOfMemoryHandler(OutOfMemoryHandler handler);
[[noreturn]] void reportOutOfMemory();

// ---------------------------------------------------------------------------
// GrowBuffer: a growable array in one heap block. A plain record: its owner
// calls free().

// Grows a block for used + n elements of elemSize bytes, by the rule
// capacity + capacity / 4 + 32 (or the needed count when that is larger).
// Updates used and capacity and returns the (possibly moved) block. Ends the
// run through reportOutOfMemory when the block cannot grow.
void* growBlock(void* block, size_t elemSize, size_t& used, size_t& capacity, size_t n);

template <typename T>
struct GrowBuffer {
  T* data = nullptr;
  size_t used = 0;       // elements in use
  size_t capacity = 0;   // elements the block holds

  // Makes room for n more elements, counts them as used and returns the first
  // of them for the caller to write.
  T* grow(size_t n) {
    size_t old = used;
    data = static_cast<T*>(growBlock(data, sizeof(T), used, capacity, n));
    return data + old;
  }
  void free() {
    heapFree(data);
    data = nullptr;
    used = 0;
    capacity = 0;
  }
};

// ---------------------------------------------------------------------------
// StringList: an ordered list of 8-bit strings, each optionally paired with a
// UTF-16 companion. Pointers handed out stay valid until the list changes.

class StringList {
 public:
  StringList() = default;
  ~StringList();
  StringList(const StringList&) = delete;
  StringList& operator=(const StringList&) = delete;

  // Appends a string (and its companion when wide is given and not empty).
  // Returns the byte offset of the new string in chars.
  size_t add(const char* text, const char16_t* wide = nullptr);
  // Next entry: false at the end (text set to nullptr). wide may be nullptr;
  // when given it receives the companion or nullptr.
  bool next(const char** text, const char16_t** wide = nullptr);
  // Copies the next entry out into buffers of size characters / units
  // (always terminated); wide receives "" when the entry has no companion.
  bool nextCopy(char* text, char16_t* wide, size_t size);
  void rewind();
  void reset();
  size_t size() const { return count; }

  GrowBuffer<char> chars;
  size_t readPos = 0;
  GrowBuffer<char16_t> wideChars;
  size_t wideReadPos = 0;
  GrowBuffer<uint32_t> wideIndex;
  size_t wideIndexPos = 0;
  size_t count = 0;
};
