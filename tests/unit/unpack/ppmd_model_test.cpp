#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>

#include "unpack/crc32.h"
#include "unpack/ppmd_allocator.h"
#include "unpack/ppmd_model.h"
#include "unit/unpack/ppmd_test_util.h"

namespace {

TEST(PpmAllocator, SizeClassTables) {
  // 38 classes; every count of units maps to the smallest class holding it.
  EXPECT_EQ(PpmAllocator::indexToUnits[0], 1);
  EXPECT_EQ(PpmAllocator::indexToUnits[11], 24);
  EXPECT_EQ(PpmAllocator::indexToUnits[12], 28);
  EXPECT_EQ(PpmAllocator::indexToUnits[kPpmSizeClasses - 1], 128);
  for (int units = 1; units <= 128; units++) {
    int i = PpmAllocator::unitsToIndex[units - 1];
    EXPECT_GE(PpmAllocator::indexToUnits[i], units) << units;
    if (i > 0) {
      EXPECT_LT(PpmAllocator::indexToUnits[i - 1], units) << units;
    }
  }
}

TEST(PpmAllocator, LayoutOfAFreshBlock) {
  PpmAllocator a;
  ASSERT_TRUE(a.allocate(1 << 20));
  // 7/8 of the block, in whole units, is the unit area at the top.
  EXPECT_EQ(a.unitsStart(), (1u << 20) - 7 * 12 * ((1u << 20) / 96));
  uint32_t ctx = a.allocContext();
  EXPECT_EQ(ctx, (1u << 20) - 12);
  uint32_t table = a.allocUnits(5);  // class of 6 units, from the low end
  EXPECT_EQ(table, a.unitsStart());
  EXPECT_EQ(a.allocUnits(1), a.unitsStart() + 6 * 12);
}

TEST(PpmAllocator, ContextsInARowAreTheOnesSingleTakesWouldGive) {
  PpmAllocator single, row;
  ASSERT_TRUE(single.allocate(1 << 20));
  ASSERT_TRUE(row.allocate(1 << 20));
  uint32_t last = 0;
  for (int i = 0; i < 5; i++) last = single.allocContext();
  EXPECT_EQ(row.allocContexts(5), last);
  EXPECT_EQ(row.allocContext(), single.allocContext());
  // Fill the unit area up to three units below the high end: a row of four
  // no longer fits and takes nothing, a row of three takes the rest.
  const uint32_t high = (1u << 20) - 6 * 12;
  for (uint32_t left = high - row.unitsStart(); left > 3 * 12; left -= 12)
    ASSERT_NE(row.allocUnits(1), 0u);
  EXPECT_EQ(row.allocContexts(4), 0u);
  EXPECT_EQ(row.allocContexts(3), high - 3 * 12);
  EXPECT_EQ(row.allocContexts(1), 0u);
}

#ifdef __linux__
TEST(PpmAllocator, LargeBlocksStartOnALargePage) {
  // So that the busy ends of the block can be mapped with large pages.
  for (uint32_t size : {4u << 20, 64u << 20}) {
    PpmAllocator a;
    ASSERT_TRUE(a.allocate(size));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.base()) % (2u << 20), 0u) << size;
  }
}
#endif

TEST(PpmAllocator, FreedBlocksComeBackLastInFirstOut) {
  PpmAllocator a;
  ASSERT_TRUE(a.allocate(1 << 20));
  uint32_t b1 = a.allocUnits(2), b2 = a.allocUnits(2);
  a.freeUnits(b1, 2);
  a.freeUnits(b2, 2);
  EXPECT_EQ(a.freeCount(1), 2);
  EXPECT_EQ(a.allocUnits(2), b2);
  EXPECT_EQ(a.allocUnits(2), b1);
}

TEST(PpmAllocator, ShrinkSplitsTheSurplusIntoClasses) {
  PpmAllocator a;
  ASSERT_TRUE(a.allocate(1 << 20));
  uint32_t b = a.allocUnits(128);
  // 128 -> 1 unit: the 127 surplus units are one block of 124 (the class
  // below 127) and one of 3.
  EXPECT_EQ(a.shrinkUnits(b, 128, 1), b);
  EXPECT_EQ(a.freeCount(36), 1);  // 124 units
  EXPECT_EQ(a.freeCount(2), 1);   // 3 units
}

// Exhausts the unit area with contexts and tables freed in a pattern that
// leaves neighbouring free blocks, then checks what the merge made of them.
TEST(PpmAllocator, MergeJoinsNeighboursAndRecutsThem) {
  PpmAllocator a;
  ASSERT_TRUE(a.allocate(1 << 20));
  // The unit area holds 7 * (1 MB / 96) = 76454 units: fill it from the low
  // end with blocks of 4, leaving a gap of 2 units below the high end.
  std::vector<uint32_t> blocks;
  for (int i = 0; i < 76454 / 4; i++) blocks.push_back(a.allocUnits(4));
  ASSERT_EQ(blocks.back(), a.unitsStart() + (76454 / 4 - 1) * 48);
  // Free three neighbours (12 units together), keep the fourth.
  size_t freed = 0;
  for (size_t i = 0; i + 3 < 4 * 100; i += 4) {
    for (int k = 0; k < 3; k++) a.freeUnits(blocks[i + k], 4);
    freed++;
  }
  // A request no free list or end can serve runs the merge: the 100 runs of
  // three neighbours become blocks of 12 units, one of which is taken.
  EXPECT_EQ(a.mergeCounter(), 0);
  uint32_t big = a.allocUnits(12);
  EXPECT_NE(big, 0u);
  EXPECT_EQ(a.mergeCounter(), 255);
  EXPECT_EQ(a.freeCount(7), int(freed) - 1);  // class of 12 units
  EXPECT_EQ(a.freeCount(3), 0);
}

struct OrderCase {
  int order;
  uint32_t memory;
};

class PpmRoundTrip : public ::testing::TestWithParam<OrderCase> {};

TEST_P(PpmRoundTrip, TextBinaryAndRuns) {
  const OrderCase c = GetParam();
  std::vector<uint8_t> data = ppmTestText(60000, uint32_t(c.order));
  std::vector<uint8_t> random = ppmRandomBytes(20000, uint32_t(c.order));
  data.insert(data.end(), random.begin(), random.end());
  data.insert(data.end(), 30000, 'a');
  for (int i = 0; i < 256 * 40; i++) data.push_back(uint8_t(i));
  std::vector<uint8_t> packed = ppmEncodeRaw(data, c.order, c.memory);
  ASSERT_FALSE(packed.empty());
  EXPECT_EQ(ppmDecodeRaw(packed, data.size(), c.order, c.memory), data);
}

INSTANTIATE_TEST_SUITE_P(Orders, PpmRoundTrip,
                         ::testing::Values(OrderCase{2, 1 << 20}, OrderCase{3, 1 << 20},
                                           OrderCase{6, 4 << 20}, OrderCase{16, 1 << 20},
                                           OrderCase{19, 2 << 20}, OrderCase{64, 1 << 20}),
                         [](const ::testing::TestParamInfo<OrderCase>& info) {
                           return "Order" + std::to_string(info.param.order);
                         });

TEST(PpmModel, RestartsOnExhaustedMemoryInStep) {
  // 1 MB with order 64 is used up several times over by this much text.
  std::vector<uint8_t> data = ppmTestText(1200000, 3);
  std::vector<uint8_t> random = ppmRandomBytes(100000);
  data.insert(data.begin() + 500000, random.begin(), random.end());
  uint32_t encodeRestarts = 0, decodeRestarts = 0;
  std::vector<uint8_t> packed = ppmEncodeRaw(data, 64, 1 << 20, &encodeRestarts);
  EXPECT_GE(encodeRestarts, 3u);
  EXPECT_EQ(ppmDecodeRaw(packed, data.size(), 64, 1 << 20, &decodeRestarts), data);
  EXPECT_EQ(decodeRestarts, encodeRestarts);
  // Pins the exact restart points: any change to the free lists, the merge
  // or its counter moves a restart and changes these bytes. Stored archives
  // only decode if this never changes.
  buildCrcTable();
  EXPECT_EQ(packed.size(), 330712u);
  EXPECT_EQ(crc32Update(0xFFFFFFFFu, packed.data(), packed.size()) ^ 0xFFFFFFFFu, 0x8248282Fu);
}

// A stream worked out by hand from the rules of the model, coded with the
// range coder alone: "AAB" from a fresh order-2 model.
TEST(PpmModel, DecodesAHandWorkedStream) {
  std::vector<uint8_t> packed;
  PpmRangeEncoder rc(&packed);
  rc.init();
  // 'A' among 256 symbols of count 1 (total 257).
  rc.encode(65, 66, 257);
  // 'A' now has count 5 and has moved in front of 64: 64 symbols before it.
  rc.encode(64, 69, 261);
  // Order-1 context after "AA": one symbol 'A' with count 10 (from the
  // suffix's counts 9 of 265 over 256 symbols); its probability is the start
  // value of row 9, column 62: 16384 - 0x6632 / 11 = 14006. 'B' escapes...
  rc.encodeShift(14006, 16384, 14);
  // ...to order 0 with 'A' masked: 255 symbols of count 1 plus escape 1,
  // and 65 of them ('A' moved twice) before 'B'.
  rc.encode(65, 66, 256);
  rc.flush();
  EXPECT_EQ(ppmDecodeRaw(packed, 3, 2, 1 << 20), (std::vector<uint8_t>{'A', 'A', 'B'}));
  // And the encoder produces exactly these bytes.
  EXPECT_EQ(ppmEncodeRaw({'A', 'A', 'B'}, 2, 1 << 20), packed);
}

TEST(PpmModel, ZeroCodeAlwaysTakesTheFirstSymbol) {
  // With code 0 every count is 0: each context yields its first symbol, and
  // the first symbol of the fresh order-0 context is 0.
  std::vector<uint8_t> zeros(64, 0);
  EXPECT_EQ(ppmDecodeRaw(zeros, 500, 8, 1 << 20), std::vector<uint8_t>(500, 0));
}

TEST(PpmModel, EmptyAndTinyInputs) {
  for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(5)}) {
    std::vector<uint8_t> data = ppmTestText(n);
    std::vector<uint8_t> packed = ppmEncodeRaw(data, 6, 1 << 20);
    EXPECT_EQ(packed.size(), n == 0 ? 4u : packed.size());
    EXPECT_EQ(ppmDecodeRaw(packed, n, 6, 1 << 20), data);
  }
}

// Runs give the symbols one at a time would, whatever room they get, where
// they stop for a symbol, and where the input border pauses them; a run
// cut short goes on where it left off.
TEST(PpmModel, RunsMatchSymbolsAcrossPausesAndStops) {
  std::vector<uint8_t> data = ppmTestText(120000, 7);
  for (size_t i = 0; i < data.size(); i += 331) data[i] = 2;
  std::vector<uint8_t> packed = ppmEncodeRaw(data, 8, 1 << 20);
  ASSERT_FALSE(packed.empty());
  ASSERT_LT(packed.size(), size_t(BitInput::kBufferSize - 64));
  std::mt19937 rng(3);
  for (int pass = 0; pass < 3; pass++) {
    PpmModel model;
    VectorBytes in(packed);
    PpmRangeDecoder rc;
    in.attachTo(rc);
    ASSERT_TRUE(model.start(8, 1 << 20));
    rc.init();
    std::vector<uint8_t> out;
    int stops = 0, pauses = 0;
    while (out.size() < data.size()) {
      uint8_t buffer[64];
      const uint32_t room = std::min<uint32_t>(1 + rng() % 64, uint32_t(data.size() - out.size()));
      // Pass 0 never pauses for the input, pass 1 after a byte or two, pass
      // 2 at once.
      const int32_t border = pass == 0 ? INT32_MAX : pass == 1 ? in.inPos + int32_t(rng() % 3) : -1;
      const int32_t before = in.inPos;
      uint32_t written = 0;
      const int c = model.decodeRun(rc, buffer, room, 2, border, written);
      ASSERT_LE(written, room);
      // Past the border on entry: one symbol, then the caller looks again.
      if (before > border) { ASSERT_LE(written, 1u); }
      // A pause with room left is for the input (the packed data fits the
      // buffer: no refill moves it).
      if (c == PpmModel::kRunPaused && written < room) { ASSERT_GT(in.inPos, border); }
      out.insert(out.end(), buffer, buffer + written);
      if (c == 2) {
        out.push_back(2);
        stops++;
      } else {
        ASSERT_EQ(c, PpmModel::kRunPaused);
        pauses++;
      }
    }
    EXPECT_EQ(out, data) << pass;
    EXPECT_GT(stops, 300) << pass;
    EXPECT_GT(pauses, 1000) << pass;
  }
}

TEST(PpmModel, GarbageNeverCrashes) {
  // Whatever the bytes, decoding stays inside the model and yields symbols
  // or -1; run under the sanitizers this catches any stray access.
  for (uint32_t seed = 1; seed <= 40; seed++) {
    std::vector<uint8_t> junk = ppmRandomBytes(4000, seed);
    int order = 2 + int(seed % 63);
    std::vector<uint8_t> out = ppmDecodeRaw(junk, 20000, order, 1 << 20);
    EXPECT_LE(out.size(), 20000u);
  }
}

}  // namespace

// The decoder decides binary contexts and first symbols by a product rather
// than a division; both forms must agree on every coder state, including a
// range scaled to 0 and counts right at the boundary.
TEST(PpmRangeDecoder, ProductDecisionsMatchTheDivisions) {
  std::mt19937 rng(5);
  VectorBytes bytes(std::vector<uint8_t>(64, 0x5A));
  for (int i = 0; i < 200000; i++) {
    const uint32_t low = rng();
    // Normalising keeps the range at 2^15 or more; near that bound a
    // total above it scales the range to 0.
    uint32_t range = std::max<uint32_t>(rng() >> (rng() % 17), 0x8000);
    if (i % 7 == 0) range = 0x8000 + rng() % 0x8000;
    const uint32_t prob = 1 + rng() % ((1u << 14) - 1);
    uint32_t offset = i % 3 == 0 ? rng() % (range | 1) : rng();
    if (i % 5 == 1) offset = prob * (range >> 14) - (i % 2);  // on the boundary

    PpmRangeDecoder a, b;
    bytes.attachTo(a);
    bytes.attachTo(b);
    a.low = b.low = low;
    a.range = b.range = range;
    a.code = b.code = low + offset;
    const bool hit = a.decodeBinary(prob, 14);
    b.range >>= 14;
    const uint32_t count = b.range == 0 ? 0xFFFFFFFFu : (b.code - b.low) / b.range;
    ASSERT_EQ(hit, count < prob) << i;
    if (hit) b.decode(0, prob);
    else b.decode(prob, 1u << 14);
    ASSERT_EQ(a.low, b.low) << i;
    ASSERT_EQ(a.range, b.range) << i;

    const uint32_t total = 1 + rng() % 0xFFFF;
    const uint32_t high = 1 + rng() % total;
    PpmRangeDecoder c;
    c.low = low;
    c.range = range;
    c.code = low + offset;
    c.scale(total);
    const uint32_t divided = c.countFromScaled(total);
    ASSERT_EQ(c.below(high), divided < high) << i;
  }
}
