// Canonical prefix-code tables built from code lengths, and the symbol
// decoder. Codes are at most 15 bits. A direct lookup on the first 10 bits
// answers most symbols in one step; longer codes take the limit search. The
// lookup is filled by running the limit search itself, so both paths give the
// same symbol and length for any table, including over-full and incomplete
// ones.
#pragma once
#include <cstdint>

#include "unpack/bit_input.h"

struct HuffmanTable {
  static constexpr int kMaxSymbols = 299;  // the largest alphabet (main LZ codes)
  static constexpr int kQuickBits = 10;

  uint32_t symbolCount = 0;
  uint32_t decodeLen[16] = {};
  uint32_t decodePos[16] = {};
  uint32_t decodeNum[kMaxSymbols] = {};
  // (symbol << 16) | code length for each 10-bit prefix; a code length of 0
  // (kQuickSearch) sends the decoder to the search. The length sits in the
  // low bits so that a shift can take it straight from the entry, and the
  // search entries compare above every literal's.
  static constexpr uint32_t kQuickSearch = 0xFFFF0000u;
  uint32_t quick[1 << kQuickBits] = {};

  HuffmanTable() { clear(); }
  // Empty table: every decode yields symbol 0 after 15 bits.
  void clear();
};

// Builds table from count code lengths (low 4 bits of each byte; 0 = no code).
// count must not exceed HuffmanTable::kMaxSymbols. No check of the lengths is
// made: any set of lengths yields a table that decodes inside its bounds.
void buildTable(HuffmanTable& table, const uint8_t* lengths, int count);
// The same, and fills mapped (1 << kQuickBits entries) alongside the direct
// lookup: each entry that decides a symbol plus merge[symbol], search entries
// as they are. merge must hold count values; what it adds must leave the
// symbol's bits alone.
void buildTable(HuffmanTable& table, const uint8_t* lengths, int count, uint32_t* mapped,
                const uint32_t* merge);

// The limit search: code length for the 16-bit look-ahead v (low bit clear).
inline int huffmanCodeLength(const HuffmanTable& t, uint32_t v) {
  const uint32_t* d = t.decodeLen;
  if (v < d[8]) {
    if (v < d[4]) {
      if (v < d[2]) return v < d[1] ? 1 : 2;
      return v < d[3] ? 3 : 4;
    }
    if (v < d[6]) return v < d[5] ? 5 : 6;
    return v < d[7] ? 7 : 8;
  }
  if (v < d[12]) {
    if (v < d[10]) return v < d[9] ? 9 : 10;
    return v < d[11] ? 11 : 12;
  }
  if (v < d[14]) return v < d[13] ? 13 : 14;
  return 15;
}

inline uint32_t huffmanSymbolAt(const HuffmanTable& t, uint32_t v, int length) {
  uint32_t p = t.decodePos[length] + ((v - t.decodeLen[length - 1]) >> (16 - length));
  if (p >= t.symbolCount) p = 0;
  return t.decodeNum[p];
}

inline uint32_t decodeSymbol(BitInput& in, const HuffmanTable& t) {
  uint32_t v = in.getBits16() & 0xFFFE;
  uint32_t q = t.quick[v >> (16 - HuffmanTable::kQuickBits)];
  if (q & 0xFFFF) {
    in.addBits(int(q & 0xFFFF));
    return q >> 16;
  }
  int length = huffmanCodeLength(t, v);
  in.addBits(length);
  return huffmanSymbolAt(t, v, length);
}
