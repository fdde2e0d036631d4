#include "unpack/lz_decoder.h"

#include <cstdlib>
#include <cstring>

const uint8_t lengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
const uint8_t lengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
const uint8_t shortDistanceBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
const uint8_t shortDistanceBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

uint32_t distanceBase[kDistanceCodes];
uint8_t distanceBits[kDistanceCodes];

void buildDistanceTables() {
  if (distanceBase[1] != 0) return;
  // How many slots carry each count of extra bits, 0 to 18.
  static const uint8_t distanceBitCounts[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                                                2, 2, 2, 2, 2, 2, 14, 0, 12};
  uint32_t base = 0;
  int slot = 0;
  for (int bits = 0; bits < 19; bits++) {
    for (int k = 0; k < distanceBitCounts[bits]; k++, slot++) {
      distanceBase[slot] = base;
      distanceBits[slot] = uint8_t(bits);
      base += 1u << bits;
    }
  }
}

namespace {

// One chunk of a match copy, loaded whole before it is stored. A source
// less than a chunk ahead of the destination (a distance of nearly the
// window's size) overlaps it, which a single memcpy must not.
template <size_t N>
[[gnu::always_inline]] inline void copyChunk(uint8_t* d, const uint8_t* from) {
  uint8_t chunk[N];
  std::memcpy(chunk, from, N);
  std::memcpy(d, chunk, N);
}

// A match whose source lies 1 to 7 bytes back (gap): the first bytes one by
// one until a whole number of periods of at least eight lies behind, then
// eight at a time from that far back, which repeats the same bytes. May
// write up to seven bytes past end; the caller puts them back.
[[gnu::always_inline]] inline void copyShortPeriod(uint8_t* d, const uint8_t* from, uint32_t gap,
                                                   uint32_t length, uint8_t* const end) {
  uint32_t step = gap;
  while (step < 8) step += gap;
  const uint32_t first = step < length ? step : length;
  for (uint32_t k = 0; k < first; k++) d[k] = from[k];
  d += first;
  from = d - step;
  for (; d < end; d += 8, from += 8) std::memcpy(d, from, 8);
}

// Copies a match of length bytes from distance back to position wp in the
// window and returns the position after it. The one copy of this loop: the
// LZ run and the PPMd match codes both come here.
[[gnu::always_inline]] inline uint32_t copyMatchInWindow(uint8_t* win, uint32_t wp,
                                                         uint32_t length, uint32_t distance) {
  uint32_t src = (wp - distance) & kLzWindowMask;
  if (src < kLzWindowSize - 272 && wp < kLzWindowSize - 272 && length <= 260) {
    // Neither end can reach the window's end: copy without masking, eight
    // bytes at a time. The last eight may run past the match; the bytes they
    // cover are the window's oldest, still needed by far matches, so they are
    // put back afterwards.
    // How far back the source lies in the window (0: the bytes stay).
    const uint32_t gap = distance & kLzWindowMask;
    if (gap == 0) return wp + length;
    uint8_t* d = win + wp;
    uint8_t* const end = d + length;
    uint64_t after;
    std::memcpy(&after, end, 8);
    const uint8_t* from = win + src;
    if (gap < 8) {
      copyShortPeriod(d, from, gap, length, end);
    } else {
      for (; d < end; d += 8, from += 8) copyChunk<8>(d, from);
    }
    std::memcpy(end, &after, 8);
    return wp + length;
  }
  for (uint32_t i = 0; i < length; i++) {
    win[wp] = win[src];
    wp = (wp + 1) & kLzWindowMask;
    src = (src + 1) & kLzWindowMask;
  }
  return wp;
}

}  // namespace

LzDecoder::LzDecoder(UnpackIO* stream) : inStream(stream) {
  forgetBuiltTables();
  for (uint32_t& q : fastMain_) q = HuffmanTable::kQuickSearch;
  for (uint32_t& q : fastDistance_) q = HuffmanTable::kQuickSearch;
}

void LzDecoder::forgetBuiltTables() {
  std::memset(builtLengths_, 0xFF, sizeof builtLengths_);
  std::memset(builtBitLengths_, 0xFF, sizeof builtBitLengths_);
}

LzDecoder::~LzDecoder() { std::free(window); }

bool LzDecoder::setWindow() {
  if (window == nullptr) {
    // Zeroed so that a match reaching before the first byte ever written
    // yields zeros, never bytes left on the heap by something else.
    window = static_cast<uint8_t*>(std::calloc(kLzWindowSize, 1));
    if (window == nullptr) return false;
  }
  initDecoder(false);
  return true;
}

void LzDecoder::initDecoder(bool solid) {
  if (!solid) {
    tablesRead = false;
    std::memset(recentDistances, 0, sizeof recentDistances);
    lastDistance = 0;
    lastLength = 0;
    std::memset(previousLengths, 0, sizeof previousLengths);
    mainTable.clear();
    distanceTable.clear();
    lowDistanceTable.clear();
    repeatLengthTable.clear();
    bitLengthTable.clear();
    // The cleared tables send every prefix to the search.
    for (uint32_t& q : fastMain_) q = HuffmanTable::kQuickSearch;
    for (uint32_t& q : fastDistance_) q = HuffmanTable::kQuickSearch;
    forgetBuiltTables();
    writePos = 0;
    flushedPos = 0;
    ppmEscape = 2;
    blockType = kBlockLz;
    discardFilters();
  }
  initBitInput();
  writtenSize = 0;
  readTop = 0;
  readBorder = 0;
}

bool LzDecoder::refill() {
  int32_t left = readTop - inPos;
  if (left < 0) return false;
  if (inPos > kBufferSize / 2) {
    if (left > 0) std::memmove(buffer, buffer + inPos, size_t(left));
    inPos = 0;
    readTop = left;
  }
  int want = (kBufferSize - readTop) & ~15;
  int got = 0;
  if (want > 0) {
    got = inStream->readPacked(buffer + readTop, want);
    if (got > want) got = want;  // a stream never hands more than asked
    if (got > 0) readTop += got;
  }
  readBorder = readTop - 30;
  return got != -1;
}

bool LzDecoder::readTables() {
  if (inPos > readTop - 25 && !refill()) return false;
  alignToByte();
  uint32_t v = getBits16();
  if (v & 0x8000) {
    blockType = kBlockPpm;
    return startPpmBlock();
  }
  blockType = kBlockLz;
  lastLowDistance = 0;
  lowDistanceRepeats = 0;
  if (!(v & 0x4000)) std::memset(previousLengths, 0, sizeof previousLengths);
  addBits(2);

  uint8_t bitLengths[kBitLengthCodes];
  for (int i = 0; i < kBitLengthCodes;) {
    uint32_t len = readBits(4);
    if (len == 15) {
      uint32_t zeros = readBits(4);
      if (zeros == 0) {
        bitLengths[i++] = 15;
      } else {
        for (uint32_t k = 0; k < zeros + 2 && i < kBitLengthCodes; k++) bitLengths[i++] = 0;
      }
    } else {
      bitLengths[i++] = uint8_t(len);
    }
  }
  if (std::memcmp(builtBitLengths_, bitLengths, sizeof bitLengths) != 0) {
    buildTable(bitLengthTable, bitLengths, kBitLengthCodes);
    std::memcpy(builtBitLengths_, bitLengths, sizeof bitLengths);
  }

  uint8_t table[kTableLengths];
  int i = readLengthsFast(table);
  while (i < kTableLengths) {
    if (inPos > readTop - 5 && !refill()) return false;
    uint32_t n = decodeSymbol(*this, bitLengthTable);
    if (n < 16) {
      table[i] = uint8_t((n + previousLengths[i]) & 15);
      i++;
    } else if (n < 18) {
      uint32_t count = n == 16 ? readBits(3) + 3 : readBits(7) + 11;
      // A repeat as the very first length has nothing before it: it repeats 0.
      uint8_t previous = i > 0 ? table[i - 1] : 0;
      for (; count > 0 && i < kTableLengths; count--) table[i++] = previous;
    } else {
      uint32_t count = n == 18 ? readBits(3) + 3 : readBits(7) + 11;
      for (; count > 0 && i < kTableLengths; count--) table[i++] = 0;
    }
  }
  tablesRead = true;
  if (inPos > readTop) return false;
  buildTables(table);
  std::memcpy(previousLengths, table, sizeof previousLengths);
  return true;
}

bool LzDecoder::readEndOfBlock() {
  uint32_t v = getBits16();
  bool newTable;
  bool endOfFile;
  if (v & 0x8000) {
    addBits(1);
    newTable = true;
    endOfFile = false;
  } else {
    addBits(2);
    endOfFile = true;
    newTable = (v & 0x4000) != 0;
  }
  tablesRead = !newTable;
  if (endOfFile) return false;
  return readTables();
}

void LzDecoder::copyMatch(uint32_t length, uint32_t distance) {
  flushBeforeFilling(length);
  writePos = copyMatchInWindow(window, writePos, length, distance);
}

void LzDecoder::writeBounded(const uint8_t* bytes, uint32_t size) {
  if (writtenSize < destSize) {
    uint64_t room = destSize - writtenSize;
    size_t n = room < size ? size_t(room) : size_t(size);
    if (n > 0) inStream->writeUnpacked(bytes, n);
  }
  writtenSize += size;
}

void LzDecoder::writeArea(uint32_t start, uint32_t end) {
  if (end < start) {
    writeBounded(window + start, kLzWindowSize - start);
    writeBounded(window, end);
  } else if (end > start) {
    writeBounded(window + start, end - start);
  }
}

void LzDecoder::flushWindow() {
  writePos &= kLzWindowMask;
  if (filters.hasPending()) {
    flushWithFilters();
  } else {
    writeArea(flushedPos, writePos);
    flushedPos = writePos;
  }
}

void LzDecoder::flushBeforeFilling(uint32_t length) {
  uint32_t wp = writePos & kLzWindowMask;
  if (flushedPos != wp && ((flushedPos - wp) & kLzWindowMask) <= length) flushWindow();
}

void LzDecoder::decodeFile(int version, bool solid) {
  if (version != 29 && version != 36) return;
  if (window == nullptr || buffer == nullptr) return;
  buildDistanceTables();
  initDecoder(solid);
  if (!refill()) return;
  if ((!solid || !tablesRead) && !readTables()) return;
  decodeLoop();
}

void LzDecoder::decodeLoop() {
  for (;;) {
    writePos &= kLzWindowMask;
    if (inPos > readBorder && !refill()) break;
    if (((flushedPos - writePos) & kLzWindowMask) < 260 && flushedPos != writePos) {
      flushWindow();
      if (writtenSize > destSize) return;
    }

    if (blockType == kBlockPpm) {
      int c = decodePpmRun();
      if (c == kPpmRunPaused) continue;
      if (c == -1) {
        resetPpmModel();
        blockType = kBlockLz;
        break;
      }
      int d = decodePpmSymbol();
      if (d == 0) {
        if (!readTables()) break;
        continue;
      }
      if (d == 2 || d == -1) break;
      if (d == 3) {
        if (!readFilterFromPpm()) break;
        continue;
      }
      if (d == 4) {
        uint32_t distance = 0;
        int b3 = 0;
        bool failed = false;
        for (int k = 0; k < 4; k++) {
          int b = decodePpmSymbol();
          if (b == -1) {
            failed = true;
            break;
          }
          if (k < 3) distance = (distance << 8) | uint32_t(b & 0xFF);
          else b3 = b & 0xFF;
        }
        if (failed) break;
        copyMatch(uint32_t(b3) + 32, distance + 2);
        continue;
      }
      if (d == 5) {
        int b = decodePpmSymbol();
        if (b == -1) break;
        copyMatch(uint32_t(b & 0xFF) + 4, 1);
        continue;
      }
      window[writePos++] = uint8_t(ppmEscape);
      continue;
    }

    uint32_t s = decodeLzRun();
    if (s == kRunPaused) continue;
    if (s == 256) {
      if (!readEndOfBlock()) break;
      continue;
    }
    if (!readFilterFromBits()) break;  // 257
  }
  flushWindow();
}

namespace {

// The bit reader's state held in registers for the hot loop. bits holds the
// input from (pos, bit) on, first bit at the top; load() fills it to at
// least 57 bits, enough for every field of one match after a main symbol
// (or for the main symbol and its length bits), so a match costs two loads.
// The buffer's slack covers the eight bytes read at the border.
struct FastBits {
  const uint8_t* in;
  int32_t pos;
  int32_t bit;
  uint64_t bits = 0;
  void load() {
    uint64_t w;
    std::memcpy(&w, in + pos, 8);
    bits = __builtin_bswap64(w) << bit;
  }
  uint32_t peek16() const { return uint32_t(bits >> 48); }
  void skip(int n) {
    bits <<= n;
    n += bit;
    pos += n >> 3;
    bit = n & 7;
  }
  uint32_t read(int n) {
    uint32_t v = uint32_t(bits >> (64 - n));
    skip(n);
    return v;
  }
  uint32_t symbol(const HuffmanTable& t) {
    uint32_t v = peek16() & 0xFFFE;
    uint32_t q = t.quick[v >> (16 - HuffmanTable::kQuickBits)];
    if (q & 0xFFFF) {
      skip(int(q & 0xFFFF));
      return q >> 16;
    }
    int length = huffmanCodeLength(t, v);
    skip(length);
    return huffmanSymbolAt(t, v, length);
  }
};

// The bit reader of the fast loop: bits holds the input first bit at the top,
// count of them valid (the bits below are the stream's next ones or zeros);
// next is the first byte not yet in it. refill() tops it up to at least 56
// valid bits without a branch: it loads eight bytes and advances by the
// whole bytes that fitted. It reads eight bytes at next, so the loop keeps
// next well below the buffer's filled end.
struct WideBits {
  const uint8_t* next;
  uint64_t bits;
  uint32_t count;
  void refill() {
    uint64_t w;
    std::memcpy(&w, next, 8);
    bits |= __builtin_bswap64(w) >> count;
    next += (63 - count) >> 3;
    count |= 56;
  }
  void skip(uint32_t n) {
    bits <<= n;
    count -= n;
  }
  // n from 0 to 31.
  uint32_t read(uint32_t n) {
    uint32_t v = uint32_t((bits >> 1) >> (63 - n));
    skip(n);
    return v;
  }
  // The direct lookup's entry for the next code (needs 15 valid bits).
  uint32_t entry(const HuffmanTable& t) const {
    return t.quick[bits >> (64 - HuffmanTable::kQuickBits)];
  }
  // The symbol of an entry, whose code is then skipped.
  uint32_t take(const HuffmanTable& t, uint32_t q) {
    if (__builtin_expect((q & 0xFFFF) != 0, 1)) {
      skip(q & 0x1F);
      return q >> 16;
    }
    uint32_t v = uint32_t(bits >> 48) & 0xFFFE;
    int length = huffmanCodeLength(t, v);
    skip(uint32_t(length));
    return huffmanSymbolAt(t, v, length);
  }
  uint32_t symbol(const HuffmanTable& t) { return take(t, entry(t)); }
};

// Code lengths of a table set are read through the wide reader too while
// the input holds enough bytes: a length code and its extra bits take at
// most 22 bits, and a refill leaves at least 56.
constexpr int32_t kLengthsInputRoom = 32;

}  // namespace

// Reads the table's code lengths with the wide reader as far as the input
// allows; returns how many were read. The rest (if any) are read by the
// careful loop in readTables, from where this one stopped.
int LzDecoder::readLengthsFast(uint8_t* table) {
  int i = 0;
  if (inPos >= readTop - kLengthsInputRoom) return i;
  const uint8_t* const inEnd = buffer + (readTop - kLengthsInputRoom);
  WideBits b{buffer + inPos, 0, 0};
  b.refill();
  b.skip(uint32_t(inBit));
  while (i < kTableLengths && b.next < inEnd) {
    b.refill();
    const uint32_t n = b.symbol(bitLengthTable);
    if (n < 16) {
      table[i] = uint8_t((n + previousLengths[i]) & 15);
      i++;
    } else if (n < 18) {
      uint32_t count = n == 16 ? b.read(3) + 3 : b.read(7) + 11;
      // A repeat as the very first length has nothing before it: it repeats 0.
      const uint8_t previous = i > 0 ? table[i - 1] : 0;
      for (; count > 0 && i < kTableLengths; count--) table[i++] = previous;
    } else {
      uint32_t count = n == 18 ? b.read(3) + 3 : b.read(7) + 11;
      for (; count > 0 && i < kTableLengths; count--) table[i++] = 0;
    }
  }
  const int32_t bitPos = int32_t(b.next - buffer) * 8 - int32_t(b.count);
  inPos = bitPos >> 3;
  inBit = bitPos & 7;
  return i;
}

namespace {

// Room the fast loop keeps before the window's end and before unflushed
// bytes: one pass writes at most three literals and a 260-byte match, whose
// copy may run 32 bytes past its end.
constexpr uint32_t kFastWindowRoom = 320;
// Input the fast loop keeps before the buffer's filled end: one pass reads at
// most 94 bits, and a refill leaves the reader at most 8 bytes ahead of the
// bits taken and reads 8 bytes there, so a pass reads less than 28 bytes
// past the position it started from.
constexpr int32_t kFastInputRoom = 32;
// How far a fast match copy may write past the match.
constexpr uint32_t kCopyOverrun = 32;

// A match copy in the fast loop: the destination and the source both end at
// least kCopyOverrun bytes before the window's end, and the destination ends
// before unflushed bytes. Where the source lies 16 bytes back or more (or
// ahead, which a forward copy reads before it writes), the first 32 bytes
// are copied whatever the length, so that most matches take no loop. The
// bytes overrun past the match are put back afterwards: they are the
// window's oldest, still needed by far matches.
[[gnu::always_inline]] inline void copyMatchFast(uint8_t* win, uint32_t wp, uint32_t src,
                                                 uint32_t length, uint32_t gap) {
  uint8_t* d = win + wp;
  uint8_t* const end = d + length;
  const uint8_t* from = win + src;
  uint8_t after[kCopyOverrun];
  std::memcpy(after, end, kCopyOverrun);
  if (gap >= 16 || src > wp) {
    copyChunk<16>(d, from);
    copyChunk<16>(d + 16, from + 16);
    if (length > 32) {
      d += 32;
      from += 32;
      do {
        copyChunk<16>(d, from);
        d += 16;
        from += 16;
      } while (d < end);
    }
  } else if (gap >= 8) {
    do {
      copyChunk<8>(d, from);
      d += 8;
      from += 8;
    } while (d < end);
  } else {
    copyShortPeriod(d, from, gap, length, end);
  }
  std::memcpy(end, after, kCopyOverrun);
}

// The outer loop's checks before the next symbol: input below the border and
// room in the window.
inline bool runMayGoOn(int32_t pos, int32_t border, uint32_t flushed, uint32_t wp) {
  wp &= kLzWindowMask;
  return pos <= border && !(((flushed - wp) & kLzWindowMask) < 260 && flushed != wp);
}

}  // namespace

namespace {

// The length and distance codes' fixed tables merged for the fast loop, one
// load per code: lengths as (base << 8) | extra bits, distances as
// (base << 5) | extra bits. Built by the same rules as the shared tables.
struct LengthCodes {
  uint32_t v[28];
};
constexpr LengthCodes makeLengthCodes() {
  LengthCodes t{};
  uint32_t base = 0;
  for (int k = 0; k < 28; k++) {
    const uint32_t bits = k < 8 ? 0 : uint32_t(k / 4 - 1);
    t.v[k] = (base << 8) | bits;
    base += 1u << bits;
  }
  return t;
}
constexpr LengthCodes kLengthCodes = makeLengthCodes();

struct DistanceCodes {
  uint32_t v[kDistanceCodes];
};
constexpr DistanceCodes makeDistanceCodes() {
  // How many slots carry each count of extra bits, 0 to 18.
  const uint8_t counts[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
  DistanceCodes t{};
  uint32_t base = 0;
  int slot = 0;
  for (uint32_t bits = 0; bits < 19; bits++) {
    for (int k = 0; k < counts[bits]; k++, slot++) {
      t.v[slot] = (base << 5) | bits;
      base += 1u << bits;
    }
  }
  return t;
}
constexpr DistanceCodes kDistanceCodesInfo = makeDistanceCodes();

// What the fast lookups add to a main or distance entry: the count of extra
// bits that follow the code, at bit 8 and in the bits to skip, and for the
// distances from slot 10 on, bit 7 when the low distance code follows (those
// four low bits come from it).
struct FastMerge {
  uint32_t main[kMainCodes];
  uint32_t distance[kDistanceCodes];
};
constexpr FastMerge makeFastMerge() {
  FastMerge m{};
  for (int s = 271; s < kMainCodes; s++) {
    const uint32_t extra = kLengthCodes.v[s - 271] & 0xFF;
    m.main[s] = (extra << 8) | extra;
  }
  for (int s = 0; s < kDistanceCodes; s++) {
    const uint32_t bits = kDistanceCodesInfo.v[s] & 0x1F;
    const uint32_t extra = bits < 4 ? bits : bits - 4;
    m.distance[s] = (extra << 8) | (uint32_t(bits >= 4) << 7) | extra;
  }
  return m;
}
constexpr FastMerge kFastMerge = makeFastMerge();

}  // namespace

void LzDecoder::buildTables(const uint8_t* table) {
  struct Part {
    HuffmanTable* codes;
    int offset;
    int count;
    uint32_t* fast;
    const uint32_t* merge;
  };
  const Part parts[] = {
      {&mainTable, 0, kMainCodes, fastMain_, kFastMerge.main},
      {&distanceTable, kMainCodes, kDistanceCodes, fastDistance_, kFastMerge.distance},
      {&lowDistanceTable, kMainCodes + kDistanceCodes, kLowDistanceCodes, nullptr, nullptr},
      {&repeatLengthTable, kMainCodes + kDistanceCodes + kLowDistanceCodes, kRepeatLengthCodes,
       nullptr, nullptr},
  };
  for (const Part& part : parts) {
    const uint8_t* lengths = table + part.offset;
    uint8_t* built = builtLengths_ + part.offset;
    if (std::memcmp(built, lengths, size_t(part.count)) == 0) continue;
    buildTable(*part.codes, lengths, part.count, part.fast, part.merge);
    std::memcpy(built, lengths, size_t(part.count));
  }
}

// The bulk of the LZ part: while the input holds enough bytes for a whole
// pass and the window has room for it before its end and before unflushed
// bytes, symbols are decoded with no checks between them, through the wide
// bit reader, up to four literals for one refill. Returns 256 or 257 for a
// block end or filter symbol, kRunPaused when the limits were reached; ran
// tells whether any pass was made. Everything is stored back either way.
uint32_t LzDecoder::decodeLzFast(bool& ran) {
  ran = false;
  uint32_t wp = writePos & kLzWindowMask;
  const uint32_t flushed = flushedPos;
  uint32_t free = (flushed - wp) & kLzWindowMask;
  if (free == 0) free = kLzWindowSize;  // everything written has gone out
  const uint32_t limit = wp + free < kLzWindowSize ? wp + free : kLzWindowSize;
  if (limit < kFastWindowRoom || wp >= limit - kFastWindowRoom) return kRunPaused;
  const uint32_t wpEnd = limit - kFastWindowRoom;
  if (inPos >= readTop - kFastInputRoom) return kRunPaused;
  const uint8_t* const inEnd = buffer + (readTop - kFastInputRoom);
  ran = true;

  WideBits b{buffer + inPos, 0, 0};
  b.refill();
  b.skip(uint32_t(inBit));
  uint8_t* const win = window;
  uint32_t result = kRunPaused;
  // The match state in locals: stores into the window may alias any member,
  // and would make the compiler reload them after every byte.
  uint32_t r0 = recentDistances[0], r1 = recentDistances[1], r2 = recentDistances[2],
           r3 = recentDistances[3];
  uint32_t prevDistance = lastDistance;
  uint32_t prevLength = lastLength;
  int32_t lowRepeats = lowDistanceRepeats;
  int32_t lastLow = lastLowDistance;
  const HuffmanTable& mainCodes = mainTable;
  const uint32_t* const fastMain = fastMain_;
  // Literal entries compare below 256 << 16 (the search entries above).
  constexpr uint32_t kLiteralEntries = 256u << 16;
  // Each pass starts with at least 56 bits in the reader and the first main
  // entry looked up. An entry is looked up before the refill that follows
  // it wherever the bits already there hold its code (15 bits): the lookup
  // then need not wait for the refill's load, which runs alongside.
  b.refill();
  uint32_t q = fastMain[b.bits >> (64 - HuffmanTable::kQuickBits)];
  b.refill();
  do {
    // Up to three literals, then what follows in the same pass; a fourth
    // ends the pass. A literal from the lookup takes at most 10 bits, so 26
    // are left after three, enough for a main code and its extra bits.
    if (q < kLiteralEntries) {
      b.skip(q & 0x1F);
      win[wp++] = uint8_t(q >> 16);
      q = fastMain[b.bits >> (64 - HuffmanTable::kQuickBits)];
      if (q < kLiteralEntries) {
        b.skip(q & 0x1F);
        win[wp++] = uint8_t(q >> 16);
        q = fastMain[b.bits >> (64 - HuffmanTable::kQuickBits)];
        if (q < kLiteralEntries) {
          b.skip(q & 0x1F);
          win[wp++] = uint8_t(q >> 16);
          q = fastMain[b.bits >> (64 - HuffmanTable::kQuickBits)];
          if (q < kLiteralEntries) {
            b.skip(q & 0x1F);
            win[wp++] = uint8_t(q >> 16);
            q = fastMain[b.bits >> (64 - HuffmanTable::kQuickBits)];  // 16 bits left at least
            b.refill();
            continue;
          }
        }
      }
    }
    uint32_t s, length, distance;
    // The main code and a length's extra bits take at most 20 bits; after
    // the refill that follows (56 again) the rest of a match takes at most
    // 44: a distance code and its extra bits (29) and a low distance code
    // (15), which leaves the 10 bits of the next pass's lookup. The direct
    // lookups give the code and its extra bits in one step.
    if (__builtin_expect((q & 0x1F) != 0, 1)) {
      const uint32_t taken = q & 0x1F;
      length = uint32_t(b.bits >> (64 - taken)) & ((1u << ((q >> 8) & 0xF)) - 1);
      b.skip(taken);
      s = q >> 16;
    } else {
      s = b.take(mainCodes, q);
      length = s >= 271 ? b.read(kLengthCodes.v[s - 271] & 0xFF) : 0;
    }
    b.refill();
    if (s >= 271) {
      length += (kLengthCodes.v[s - 271] >> 8) + 3u;
      const uint32_t dq = fastDistance_[b.bits >> (64 - HuffmanTable::kQuickBits)];
      uint32_t slot, extra, lowFollows;
      if (__builtin_expect((dq & 0x1F) != 0, 1)) {
        const uint32_t taken = dq & 0x1F;
        extra = uint32_t(b.bits >> (64 - taken)) & ((1u << ((dq >> 8) & 0x1F)) - 1);
        b.skip(taken);
        slot = dq >> 16;
        lowFollows = dq & 0x80;
      } else {
        slot = b.take(distanceTable, distanceTable.quick[b.bits >> (64 - HuffmanTable::kQuickBits)]);
        const uint32_t bits = kDistanceCodesInfo.v[slot] & 0x1F;
        lowFollows = bits >= 4;
        extra = b.read(lowFollows ? bits - 4 : bits);
      }
      distance = (kDistanceCodesInfo.v[slot] >> 5) + 1;
      if (!lowFollows) {  // the slots below 10
        distance += extra;
      } else {
        distance += extra << 4;
        if (lowRepeats > 0) {
          lowRepeats--;
          distance += uint32_t(lastLow);
        } else {
          uint32_t low = b.symbol(lowDistanceTable);
          if (low == 16) {
            lowRepeats = 15;
            distance += uint32_t(lastLow);
          } else {
            distance += low;
            lastLow = int32_t(low);
          }
        }
      }
      length += distance > 0x1FFF;
      length += distance > 0x3FFFF;
      r3 = r2;
      r2 = r1;
      r1 = r0;
      r0 = distance;
    } else if (s >= 263) {
      const uint32_t k = s - 263;
      distance = shortDistanceBase[k] + 1u + b.read(shortDistanceBits[k]);
      length = 2;
      r3 = r2;
      r2 = r1;
      r1 = r0;
      r0 = distance;
    } else if (s >= 259) {
      // Recent distance k moves to the front. With selects rather than
      // branches: k is as hard to foresee as the data.
      const uint32_t k = s - 259;
      const bool k1 = k >= 1, k2 = k >= 2, k3 = k >= 3;
      distance = k3 ? r3 : k2 ? r2 : k1 ? r1 : r0;
      r3 = k3 ? r2 : r3;
      r2 = k2 ? r1 : r2;
      r1 = k1 ? r0 : r1;
      r0 = distance;
      const uint32_t lc = kLengthCodes.v[b.symbol(repeatLengthTable)];
      length = (lc >> 8) + 2u + b.read(lc & 0xFF);
    } else if (s == 258) {
      length = prevLength;
      distance = prevDistance;
    } else if (s >= 256) {
      result = s;  // 256 or 257
      break;
    } else {  // a literal with a long code
      win[wp++] = uint8_t(s);
      q = fastMain[b.bits >> (64 - HuffmanTable::kQuickBits)];
      b.refill();
      continue;
    }
    prevDistance = distance;
    prevLength = length;
    q = fastMain[b.bits >> (64 - HuffmanTable::kQuickBits)];
    b.refill();
    const uint32_t gap = distance & kLzWindowMask;
    if (gap != 0) {  // 0: the source is the destination, the bytes stay
      const uint32_t src = (wp - gap) & kLzWindowMask;
      if (src <= kLzWindowSize - kCopyOverrun - length) {
        copyMatchFast(win, wp, src, length, gap);
      } else {
        // The source runs into the window's end: byte by byte around it.
        for (uint32_t i = 0; i < length; i++) win[wp + i] = win[(src + i) & kLzWindowMask];
      }
    }
    wp += length;
  } while (b.next < inEnd && wp < wpEnd);

  const int32_t bitPos = int32_t(b.next - buffer) * 8 - int32_t(b.count);
  inPos = bitPos >> 3;
  inBit = bitPos & 7;
  writePos = wp;
  recentDistances[0] = r0;
  recentDistances[1] = r1;
  recentDistances[2] = r2;
  recentDistances[3] = r3;
  lastDistance = prevDistance;
  lastLength = prevLength;
  lowDistanceRepeats = lowRepeats;
  lastLowDistance = lastLow;
  return result;
}

// The LZ part of the main loop with the reader and window positions kept in
// locals. It runs the same steps as the outer loop and returns to it, with
// everything stored back, whenever the outer loop has work to do first
// (refill, flush: kRunPaused) or a block end or filter symbol came (256, 257).
uint32_t LzDecoder::decodeLzRun() {
  bool ran;
  const uint32_t fastResult = decodeLzFast(ran);
  if (fastResult != kRunPaused) return fastResult;
  // What is left of the input or of the window's room is decoded with the
  // checks after each symbol. They come first here if the fast loop made a
  // pass; if not, the outer loop has just made them.
  if (ran && !runMayGoOn(inPos, readBorder, flushedPos, writePos)) return kRunPaused;
  FastBits b{buffer, inPos, inBit};
  uint32_t wp = writePos;
  uint8_t* const win = window;
  const int32_t border = readBorder;
  uint32_t flushed = flushedPos;
  uint32_t result = kRunPaused;
  // The match state in locals too: stores into the window may alias any
  // member, and would make the compiler reload them after every byte.
  uint32_t recent[4] = {recentDistances[0], recentDistances[1], recentDistances[2],
                        recentDistances[3]};
  uint32_t prevDistance = lastDistance;
  uint32_t prevLength = lastLength;
  int32_t lowRepeats = lowDistanceRepeats;
  int32_t lastLow = lastLowDistance;
  // The outer loop has just done the checks for the first symbol; the checks
  // for the following ones close each pass.
  for (;; wp &= kLzWindowMask) {
    b.load();
    uint32_t s = b.symbol(mainTable);
    if (s < 256) {
      win[wp++] = uint8_t(s);
      if (!runMayGoOn(b.pos, border, flushed, wp)) break;
      continue;
    }
    uint32_t length, distance;
    if (s >= 271) {
      uint32_t k = s - 271;
      length = lengthBase[k] + 3u;
      if (lengthBits[k] > 0) length += b.read(lengthBits[k]);
      b.load();
      uint32_t slot = b.symbol(distanceTable);
      distance = distanceBase[slot] + 1;
      int bits = distanceBits[slot];
      if (bits > 0) {
        if (slot < 10) {
          distance += b.read(bits);
        } else {
          if (bits > 4) distance += b.read(bits - 4) << 4;
          if (lowRepeats > 0) {
            lowRepeats--;
            distance += uint32_t(lastLow);
          } else {
            uint32_t low = b.symbol(lowDistanceTable);
            if (low == 16) {
              lowRepeats = 15;
              distance += uint32_t(lastLow);
            } else {
              distance += low;
              lastLow = int32_t(low);
            }
          }
        }
      }
      if (distance >= 0x2000) {
        length++;
        if (distance >= 0x40000) length++;
      }
      recent[3] = recent[2];
      recent[2] = recent[1];
      recent[1] = recent[0];
      recent[0] = distance;
    } else if (s >= 263) {
      uint32_t k = s - 263;
      distance = shortDistanceBase[k] + 1u + b.read(shortDistanceBits[k]);
      length = 2;
      recent[3] = recent[2];
      recent[2] = recent[1];
      recent[1] = recent[0];
      recent[0] = distance;
    } else if (s >= 259) {
      uint32_t k = s - 259;
      distance = recent[k];
      for (uint32_t i = k; i > 0; i--) recent[i] = recent[i - 1];
      recent[0] = distance;
      uint32_t l = b.symbol(repeatLengthTable);
      length = lengthBase[l] + 2u;
      if (lengthBits[l] > 0) length += b.read(lengthBits[l]);
    } else if (s == 258) {
      if (prevLength == 0) {
        if (!runMayGoOn(b.pos, border, flushed, wp)) break;
        continue;
      }
      length = prevLength;
      distance = prevDistance;
    } else {
      result = s;  // 256 or 257
      break;
    }
    prevDistance = distance;
    prevLength = length;
    if (flushed != (wp & kLzWindowMask) && ((flushed - wp) & kLzWindowMask) <= length) {
      // The match would fill the free space to the last byte (or, with a
      // filter block holding the flush back, beyond): write out first.
      writePos = wp;
      flushBeforeFilling(length);
      wp = writePos;
      flushed = flushedPos;
    }

    wp = copyMatchInWindow(win, wp, length, distance);
    if (!runMayGoOn(b.pos, border, flushed, wp)) break;
  }
  inPos = b.pos;
  inBit = b.bit;
  writePos = wp;
  for (int k = 0; k < 4; k++) recentDistances[k] = recent[k];
  lastDistance = prevDistance;
  lastLength = prevLength;
  lowDistanceRepeats = lowRepeats;
  lastLowDistance = lastLow;
  return result;
}
