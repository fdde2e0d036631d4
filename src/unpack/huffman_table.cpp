#include "unpack/huffman_table.h"

#include <cstring>

void HuffmanTable::clear() {
  symbolCount = 0;
  std::memset(decodeLen, 0, sizeof decodeLen);
  std::memset(decodePos, 0, sizeof decodePos);
  std::memset(decodeNum, 0, sizeof decodeNum);
  for (uint32_t& q : quick) q = kQuickSearch;
}

void buildTable(HuffmanTable& t, const uint8_t* lengths, int count) {
  if (count > HuffmanTable::kMaxSymbols) count = HuffmanTable::kMaxSymbols;
  if (count < 0) count = 0;
  uint32_t lenCount[16] = {};
  uint32_t nextPos[16];
  std::memset(t.decodeNum, 0, sizeof t.decodeNum);
  // Four counts side by side: runs of equal lengths would otherwise wait on
  // the same counter's last store at every step.
  uint32_t partCount[4][16] = {};
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    partCount[0][lengths[i] & 15]++;
    partCount[1][lengths[i + 1] & 15]++;
    partCount[2][lengths[i + 2] & 15]++;
    partCount[3][lengths[i + 3] & 15]++;
  }
  for (; i < count; i++) partCount[0][lengths[i] & 15]++;
  for (int len = 0; len < 16; len++)
    lenCount[len] = partCount[0][len] + partCount[1][len] + partCount[2][len] + partCount[3][len];
  lenCount[0] = 0;
  t.decodeLen[0] = 0;
  t.decodePos[0] = 0;
  nextPos[0] = 0;
  uint32_t n = 0;
  for (int len = 1; len < 16; len++) {
    n = (n + lenCount[len]) * 2;
    uint32_t limit = n << (15 - len);
    t.decodeLen[len] = limit > 0xFFFF ? 0xFFFF : limit;
    t.decodePos[len] = t.decodePos[len - 1] + lenCount[len - 1];
    nextPos[len] = t.decodePos[len];
  }
  for (int i = 0; i < count; i++) {
    int len = lengths[i] & 15;
    if (len != 0) t.decodeNum[nextPos[len]++] = uint32_t(i);
  }
  t.symbolCount = uint32_t(count);

  // A prefix whose code length is at most kQuickBits decides the symbol on
  // its own: every limit up to that length is a multiple of 2^(16 - length)
  // (or 0xFFFF, which no look-ahead reaches), so the bits below the prefix
  // change neither the length found nor the index computed.
  //
  // The limits never decrease with the length (each count of codes is at
  // least twice the one before, and the cap keeps the order), so the prefixes
  // the limit search gives length len to form one range, from the limit of
  // len - 1 up to that of len. Both limits are multiples of 2^(16 - len): the
  // range splits into aligned runs of 2^(kQuickBits - len) prefixes, one run
  // for each code, which is the index the search computes.
  constexpr int shift = 16 - HuffmanTable::kQuickBits;
  constexpr uint32_t prefixes = 1u << HuffmanTable::kQuickBits;
  uint32_t q = 0;
  for (int len = 1; len <= HuffmanTable::kQuickBits && q < prefixes; len++) {
    uint32_t end = (t.decodeLen[len] + (1u << shift) - 1) >> shift;
    if (end > prefixes) end = prefixes;
    if (q >= end) continue;
    const uint32_t run = 1u << (HuffmanTable::kQuickBits - len);
    uint32_t p = t.decodePos[len] + (((q << shift) - t.decodeLen[len - 1]) >> (16 - len));
    for (; q < end; p++) {
      const uint32_t value = (t.decodeNum[p < t.symbolCount ? p : 0] << 16) | uint32_t(len);
      const uint32_t stop = q + run < end ? q + run : end;
      for (; q < stop; q++) t.quick[q] = value;
    }
  }
  // Longer codes take the search.
  for (; q < prefixes; q++) t.quick[q] = HuffmanTable::kQuickSearch;
}
