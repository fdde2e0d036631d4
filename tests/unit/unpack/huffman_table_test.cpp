/*
 * Tests the Huffman table by building it from code lengths with buildTable, writing codes with
 * BitWriter, loading them into a BitInput and decoding with decodeSymbol. Each check compares both
 * the symbol returned and the number of bits consumed. Cases cover canonical codes, an all-empty
 * table, and agreement of the fast lookup with a plain limit search on random lengths. A last test
 * checks that rebuilding over an older table, with a mapped lookup, gives the same result as a
 * fresh table.
 */
#include "unpack/huffman_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "pack/bit_writer.h"

namespace {

// Aligning flushes the last partial byte, and zeroing the buffer first makes every bit past the
// written codes read as 0.
void load(BitInput& in, BitWriter& w) {
  w.alignToByte();
  std::memset(in.buffer, 0, BitInput::kBufferSize);
  std::memcpy(in.buffer, w.bytes().data(), w.bytes().size());
  in.initBitInput();
}

struct Decoded {
  uint32_t symbol;
  int bits;
};

// Bits consumed are the difference in absolute bit position (byte times 8 plus bit) before and
// after one decode.
Decoded decodeAt(const HuffmanTable& t, BitInput& in) {
  int before = in.inPos * 8 + in.inBit;
  uint32_t s = decodeSymbol(in, t);
  return {s, in.inPos * 8 + in.inBit - before};
}

TEST(HuffmanTable, DecodesCanonicalCodes) {
  struct Case {
    std::vector<uint8_t> lengths;
    std::vector<std::pair<uint32_t, int>> codes;  // code bits, length
    std::vector<uint32_t> symbols;
  };
  // In the second case symbol 1 (length 1) gets code 0, symbol 0 gets 10, and symbols 2 and 3 get
  // 110 and 111. The third case masks 0x12 to 2 and 0x21 to 1.
  const Case cases[] = {
      {{1, 1}, {{0, 1}, {1, 1}}, {0, 1}},
      {{2, 1, 3, 3}, {{0, 1}, {2, 2}, {6, 3}, {7, 3}}, {1, 0, 2, 3}},
      // Only the low four bits of a length count.
      {{0x12, 0x21}, {{0, 1}, {2, 2}}, {1, 0}},
  };
  for (const Case& c : cases) {
    HuffmanTable t;
    buildTable(t, c.lengths.data(), int(c.lengths.size()));
    BitWriter w;
    for (auto& code : c.codes) w.put(code.first, code.second);
    BitInput in;
    load(in, w);
    for (size_t i = 0; i < c.codes.size(); i++) {
      Decoded d = decodeAt(t, in);
      EXPECT_EQ(d.symbol, c.symbols[i]) << "code " << i;
      EXPECT_EQ(d.bits, c.codes[i].second) << "code " << i;
    }
  }
}

TEST(HuffmanTable, EmptyTableYieldsSymbolZeroAfterFifteenBits) {
  // With every length zero no code exists, so the decoder consumes the 15-bit maximum.
  uint8_t lengths[20] = {};
  HuffmanTable t;
  buildTable(t, lengths, 20);
  BitInput in;
  BitWriter w;
  w.put(0xFFFF, 16);
  load(in, w);
  Decoded d = decodeAt(t, in);
  EXPECT_EQ(d.symbol, 0u);
  EXPECT_EQ(d.bits, 15);
}

// The one-step lookup must agree with the plain limit search for every
// 16-bit look-ahead, for sound tables and for over-full or incomplete ones.
TEST(HuffmanTable, LookupAgreesWithLimitSearchOnAnyLengths) {
  std::mt19937 rng(7);
  for (int round = 0; round < 60; round++) {
    // Counts cycle 299, 60, 17, and lengths are not made to fit, so tables may be over-full or
    // incomplete.
    int count = round % 3 == 0 ? 299 : round % 3 == 1 ? 60 : 17;
    std::vector<uint8_t> lengths(static_cast<size_t>(count));
    int maxLen = 1 + round % 15;
    for (auto& l : lengths) l = uint8_t(rng() % 3 == 0 ? 0 : 1 + rng() % maxLen);
    HuffmanTable t;
    buildTable(t, lengths.data(), count);
    BitInput in;
    // The step of 1 to 4, taken from the low bits, samples the look-ahead space instead of walking
    // all of it.
    for (uint32_t v = 0; v < 0x10000; v += 1 + (v & 3)) {
      in.buffer[0] = uint8_t(v >> 8);
      in.buffer[1] = uint8_t(v);
      in.buffer[2] = 0;
      in.initBitInput();
      Decoded d = decodeAt(t, in);
      // Reference: smallest length whose limit lies above the look-ahead.
      uint32_t look = v & 0xFFFE;
      int len = 1;
      while (len < 15 && !(look < t.decodeLen[len])) len++;
      // The position is the length's first slot plus how far the look-ahead lies past the previous
      // limit, shifted down to len bits.
      uint32_t p = t.decodePos[len] + ((look - t.decodeLen[len - 1]) >> (16 - len));
      // An index past the symbol count falls back to decodeNum[0].
      uint32_t want = p >= t.symbolCount ? t.decodeNum[0] : t.decodeNum[p];
      ASSERT_EQ(d.bits, len) << "round " << round << " v " << v;
      ASSERT_EQ(d.symbol, want) << "round " << round << " v " << v;
    }
  }
}

// A table built over an older one, and the mapped lookup built alongside,
// equal what a fresh table gives: nothing of the older table shows through.
TEST(HuffmanTable, RebuildAndMappedLookupMatchAFreshTable) {
  std::mt19937 rng(11);
  HuffmanTable reused;
  std::vector<uint32_t> merge(HuffmanTable::kMaxSymbols);
  for (uint32_t& m : merge) m = (rng() % 16) << 8 | (rng() % 8);
  for (int round = 0; round < 40; round++) {
    // Every fourth round has no symbols. The extra length byte keeps data() valid even then.
    int count = round % 4 == 0 ? 299 : round % 4 == 1 ? 60 : round % 4 == 2 ? 17 : 0;
    std::vector<uint8_t> lengths(static_cast<size_t>(count) + 1);
    int maxLen = 1 + round % 15;
    for (auto& l : lengths) l = uint8_t(rng() % 3 == 0 ? 0 : 1 + rng() % maxLen);
    HuffmanTable fresh;
    buildTable(fresh, lengths.data(), count);
    uint32_t mapped[1 << HuffmanTable::kQuickBits];
    // The same table is rebuilt every round, so any leftover from the previous round would show up
    // as a mismatch.
    buildTable(reused, lengths.data(), count, mapped, merge.data());
    ASSERT_EQ(reused.symbolCount, fresh.symbolCount);
    ASSERT_EQ(0, std::memcmp(reused.decodeLen, fresh.decodeLen, sizeof fresh.decodeLen));
    ASSERT_EQ(0, std::memcmp(reused.decodePos, fresh.decodePos, sizeof fresh.decodePos));
    ASSERT_EQ(0, std::memcmp(reused.decodeNum, fresh.decodeNum, sizeof fresh.decodeNum))
        << "round " << round;
    ASSERT_EQ(0, std::memcmp(reused.quick, fresh.quick, sizeof fresh.quick));
    for (int i = 0; i < (1 << HuffmanTable::kQuickBits); i++) {
      const uint32_t q = fresh.quick[i];
      // A quick entry with zero low bits is expected to map to kQuickSearch. Any other entry is
      // expected to be shifted by the merge value chosen by its high half.
      const uint32_t want = (q & 0xFFFF) ? q + merge[q >> 16] : HuffmanTable::kQuickSearch;
      ASSERT_EQ(mapped[i], want) << "round " << round << " prefix " << i;
    }
  }
}

}  // namespace
