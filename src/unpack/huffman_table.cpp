#include "unpack/huffman_table.h"

#include <cstring>

void HuffmanTable::clear() {
  symbolCount = 0;
  std::memset(decodeLen, 0, sizeof decodeLen);
  std::memset(decodePos, 0, sizeof decodePos);
  std::memset(decodeNum, 0, sizeof decodeNum);
  for (uint32_t& q : quick) q = kQuickSearch;
}

namespace {

// Fills the direct lookup from prefix q up to end with the codes of length
// len from place p on, Run prefixes each (and mapped alongside). Both ends
// are multiples of Run: the loop after the main one never runs, it only
// keeps every store inside the range whatever the limits are.
template <uint32_t Run>
uint32_t fillRuns(HuffmanTable& t, uint32_t q, uint32_t end, uint32_t p, int len, uint32_t* mapped,
                  const uint32_t* merge) {
  for (; q + Run <= end; q += Run, p++) {
    const uint32_t symbol = t.decodeNum[p < t.symbolCount ? p : 0];
    const uint32_t value = (symbol << 16) | uint32_t(len);
    for (uint32_t k = 0; k < Run; k++) t.quick[q + k] = value;
    if (mapped != nullptr) {
      const uint32_t merged = value + merge[symbol];
      for (uint32_t k = 0; k < Run; k++) mapped[q + k] = merged;
    }
  }
  for (; q < end; q++) {
    const uint32_t symbol = t.decodeNum[p < t.symbolCount ? p : 0];
    t.quick[q] = (symbol << 16) | uint32_t(len);
    if (mapped != nullptr) mapped[q] = t.quick[q] + merge[symbol];
  }
  return q;
}

}  // namespace

void buildTable(HuffmanTable& t, const uint8_t* lengths, int count) {
  buildTable(t, lengths, count, nullptr, nullptr);
}

void buildTable(HuffmanTable& t, const uint8_t* lengths, int count, uint32_t* mapped,
                const uint32_t* merge) {
  if (count > HuffmanTable::kMaxSymbols) count = HuffmanTable::kMaxSymbols;
  if (count < 0) count = 0;
  uint32_t lenCount[16] = {};
  uint32_t nextPos[16];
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
  // The codes fill the first places in order of length, then symbol; places
  // past them read as symbol 0. Most lengths of a small table are 0: eight
  // at a time are looked at, and only the symbols that have a code placed.
  i = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  for (; i + 8 <= count; i += 8) {
    uint64_t word;
    std::memcpy(&word, lengths + i, 8);
    const uint64_t nibbles = word & 0x0F0F0F0F0F0F0F0Full;
    // Bit 7 of each byte whose length is not 0 (no carry crosses a byte).
    uint64_t present = ((nibbles + 0x7F7F7F7F7F7F7F7Full) | nibbles) & 0x8080808080808080ull;
    while (present != 0) {
      const int at = __builtin_ctzll(present) >> 3;
      t.decodeNum[nextPos[(nibbles >> (at * 8)) & 15]++] = uint32_t(i + at);
      present &= present - 1;
    }
  }
#endif
  for (; i < count; i++) {
    const int len = lengths[i] & 15;
    if (len != 0) t.decodeNum[nextPos[len]++] = uint32_t(i);
  }
  const uint32_t codes = t.decodePos[15] + lenCount[15];
  std::memset(t.decodeNum + codes, 0, (HuffmanTable::kMaxSymbols - codes) * sizeof t.decodeNum[0]);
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
    uint32_t p = t.decodePos[len] + (((q << shift) - t.decodeLen[len - 1]) >> (16 - len));
    // One loop for each run length, whose stores the compiler lays out.
    switch (len) {
      case 1: q = fillRuns<512>(t, q, end, p, len, mapped, merge); break;
      case 2: q = fillRuns<256>(t, q, end, p, len, mapped, merge); break;
      case 3: q = fillRuns<128>(t, q, end, p, len, mapped, merge); break;
      case 4: q = fillRuns<64>(t, q, end, p, len, mapped, merge); break;
      case 5: q = fillRuns<32>(t, q, end, p, len, mapped, merge); break;
      case 6: q = fillRuns<16>(t, q, end, p, len, mapped, merge); break;
      case 7: q = fillRuns<8>(t, q, end, p, len, mapped, merge); break;
      case 8: q = fillRuns<4>(t, q, end, p, len, mapped, merge); break;
      case 9: q = fillRuns<2>(t, q, end, p, len, mapped, merge); break;
      default: q = fillRuns<1>(t, q, end, p, len, mapped, merge); break;
    }
  }
  // Longer codes take the search.
  if (mapped != nullptr)
    for (uint32_t k = q; k < prefixes; k++) mapped[k] = HuffmanTable::kQuickSearch;
  for (; q < prefixes; q++) t.quick[q] = HuffmanTable::kQuickSearch;
}
