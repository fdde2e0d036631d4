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
      // A short period: the first bytes one by one until a whole number of
      // periods of at least eight lies behind, then eight at a time from
      // that far back, which repeats the same bytes.
      uint32_t step = gap;
      while (step < 8) step += gap;
      uint32_t first = step < length ? step : length;
      for (uint32_t k = 0; k < first; k++) d[k] = from[k];
      d += first;
      from = d - step;
    }
    for (; d < end; d += 8, from += 8) std::memcpy(d, from, 8);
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

LzDecoder::LzDecoder(UnpackIO* stream) : inStream(stream) {}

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
  buildTable(bitLengthTable, bitLengths, kBitLengthCodes);

  uint8_t table[kTableLengths];
  for (int i = 0; i < kTableLengths;) {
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
  buildTable(mainTable, table, kMainCodes);
  buildTable(distanceTable, table + kMainCodes, kDistanceCodes);
  buildTable(lowDistanceTable, table + kMainCodes + kDistanceCodes, kLowDistanceCodes);
  buildTable(repeatLengthTable, table + kMainCodes + kDistanceCodes + kLowDistanceCodes,
             kRepeatLengthCodes);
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
    if (q != 0) {
      skip(int(q >> 16));
      return q & 0xFFFF;
    }
    int length = huffmanCodeLength(t, v);
    skip(length);
    return huffmanSymbolAt(t, v, length);
  }
};

// The outer loop's checks before the next symbol: input below the border and
// room in the window.
inline bool runMayGoOn(int32_t pos, int32_t border, uint32_t flushed, uint32_t wp) {
  wp &= kLzWindowMask;
  return pos <= border && !(((flushed - wp) & kLzWindowMask) < 260 && flushed != wp);
}

}  // namespace

// The LZ part of the main loop with the reader and window positions kept in
// locals. It runs the same steps as the outer loop and returns to it, with
// everything stored back, whenever the outer loop has work to do first
// (refill, flush: kRunPaused) or a block end or filter symbol came (256, 257).
uint32_t LzDecoder::decodeLzRun() {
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
