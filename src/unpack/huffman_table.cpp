#include "unpack/huffman_table.h"

#include <cstring>

void HuffmanTable::clear() {
  symbolCount = 0;
  std::memset(decodeLen, 0, sizeof decodeLen);
  std::memset(decodePos, 0, sizeof decodePos);
  std::memset(decodeNum, 0, sizeof decodeNum);
  std::memset(quick, 0, sizeof quick);
}

void buildTable(HuffmanTable& t, const uint8_t* lengths, int count) {
  if (count > HuffmanTable::kMaxSymbols) count = HuffmanTable::kMaxSymbols;
  if (count < 0) count = 0;
  uint32_t lenCount[16] = {};
  uint32_t nextPos[16];
  std::memset(t.decodeNum, 0, sizeof t.decodeNum);
  for (int i = 0; i < count; i++) lenCount[lengths[i] & 15]++;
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
  constexpr int shift = 16 - HuffmanTable::kQuickBits;
  for (uint32_t q = 0; q < (1u << HuffmanTable::kQuickBits); q++) {
    uint32_t v = q << shift;
    int len = huffmanCodeLength(t, v);
    t.quick[q] = len <= HuffmanTable::kQuickBits
                     ? (uint32_t(len) << 16) | huffmanSymbolAt(t, v, len)
                     : 0;
  }
}
