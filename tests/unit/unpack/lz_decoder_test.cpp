#include "unpack/lz_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "unit/unpack/lz_fixture.h"
#include "unit/unpack/memory_io.h"

namespace {

std::string text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

std::string decode(const std::vector<uint8_t>& packed, uint64_t destSize) {
  MemoryIO io(packed);
  LzDecoder d(&io);
  EXPECT_TRUE(d.setWindow());
  d.destSize = destSize;
  d.decodeFile(29, false);
  return text(io.out);
}

// The fixed tables, written out from the format rather than from the code
// that builds them: the fixtures, the encoder and the decoder all read these
// tables, so a wrong entry would otherwise round-trip unnoticed.
TEST(LzTables, HoldTheFormatsValues) {
  const uint8_t lengthBaseWant[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,  12,  14,  16,  20,
                                      24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
  const uint8_t lengthBitsWant[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                      2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
  const uint8_t shortBaseWant[8] = {0, 4, 8, 16, 32, 64, 128, 192};
  const uint8_t shortBitsWant[8] = {2, 2, 3, 4, 5, 6, 6, 6};
  const uint32_t distanceBaseWant[kDistanceCodes] = {
      0,       1,       2,       3,       4,       6,       8,       12,      16,      24,
      32,      48,      64,      96,      128,     192,     256,     384,     512,     768,
      1024,    1536,    2048,    3072,    4096,    6144,    8192,    12288,   16384,   24576,
      32768,   49152,   65536,   98304,   131072,  196608,  262144,  327680,  393216,  458752,
      524288,  589824,  655360,  720896,  786432,  851968,  917504,  983040,  1048576, 1310720,
      1572864, 1835008, 2097152, 2359296, 2621440, 2883584, 3145728, 3407872, 3670016, 3932160};
  const uint8_t distanceBitsWant[kDistanceCodes] = {
      0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,
      9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 16, 16, 16, 16,
      16, 16, 16, 16, 16, 16, 16, 16, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18};
  buildDistanceTables();
  for (int i = 0; i < 28; i++) {
    EXPECT_EQ(lengthBase[i], lengthBaseWant[i]) << i;
    EXPECT_EQ(lengthBits[i], lengthBitsWant[i]) << i;
  }
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(shortDistanceBase[i], shortBaseWant[i]) << i;
    EXPECT_EQ(shortDistanceBits[i], shortBitsWant[i]) << i;
  }
  for (int i = 0; i < kDistanceCodes; i++) {
    EXPECT_EQ(distanceBase[i], distanceBaseWant[i]) << i;
    EXPECT_EQ(distanceBits[i], distanceBitsWant[i]) << i;
  }
  // The last slot reaches exactly the window size (distance = base + 1 + extra).
  EXPECT_EQ(distanceBase[59] + (1u << distanceBits[59]), kLzWindowSize);
}

TEST(LzDecoder, SymbolKindsFollowTheirRules) {
  LzFixture f;
  f.flatTables();
  f.sym(258);            // repeat-last before any match copies nothing
  f.literals("abcdefgh");
  f.match(3, 8);         // "abc"; recent distances 8
  f.shortMatch(3);       // "ab"; recent 3, 8
  f.repeatMatch(1, 2);   // distance 8 again: "fg"; recent 8, 3
  f.sym(258);            // last match again: "ha"
  f.sym(400);            // a code past the last symbol decodes as symbol 0
  f.w.put(0, 6);         // and takes 15 bits, as no length holds it
  f.endOfFile();
  std::string out = decode(f.take(), 100);
  EXPECT_EQ(out, std::string("abcdefghabcabfgha") + '\0');
}

TEST(LzDecoder, OverlappingMatchRepeatsThePattern) {
  LzFixture f;
  f.flatTables();
  f.literals("a");
  f.match(3, 1);
  f.literals("xy");
  f.match(7, 2);
  f.endOfFile();
  EXPECT_EQ(decode(f.take(), 100), "aaaaxyxyxyxyx");
}

TEST(LzDecoder, MatchCopiesEqualTheByteByByteRule) {
  // Every short period and length, near and far sources, and the bytes
  // after the match left alone (they may still be needed as history).
  MemoryIO io({});
  LzDecoder d(&io);
  ASSERT_TRUE(d.setWindow());
  std::vector<uint8_t> expected(600);
  for (uint32_t distance : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 16u, 300u}) {
    for (uint32_t length = 0; length <= 260; length += length < 24 ? 1 : 59) {
      const uint32_t at = 1000;
      for (uint32_t i = 0; i < 2000; i++) d.window[i] = uint8_t(i * 7 + i / 13);
      for (uint32_t i = 0; i < expected.size(); i++) expected[i] = d.window[at - 300 + i];
      for (uint32_t i = 0; i < length; i++) expected[300 + i] = expected[300 + i - distance];
      d.writePos = at;
      d.flushedPos = at;
      d.copyMatch(length, distance);
      EXPECT_EQ(d.writePos, at + length);
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), d.window + at - 300))
          << "distance " << distance << " length " << length;
    }
  }
}

TEST(LzDecoder, DestSizeCutsTheOutput) {
  LzFixture f;
  f.flatTables();
  f.literals("hello");
  f.endOfFile();
  std::vector<uint8_t> packed = f.take();
  EXPECT_EQ(decode(packed, 3), "hel");
  EXPECT_EQ(decode(packed, 0), "");
}

TEST(LzDecoder, EmptyFileAndEndingSymbols) {
  LzFixture empty;
  empty.flatTables();
  empty.endOfFile();
  EXPECT_EQ(decode(empty.take(), 0), "");

  // A filter record cannot be read yet: the file ends after what came before.
  LzFixture filter;
  filter.flatTables();
  filter.literals("ab");
  filter.sym(257);
  filter.literals("cd");
  filter.endOfFile();
  EXPECT_EQ(decode(filter.take(), 4), "ab");

  // A PPMd block start ends the file cleanly with nothing decoded.
  EXPECT_EQ(decode({0x80, 0x00, 0x00, 0x00, 0x00}, 10), "");
  EXPECT_EQ(decode({}, 10), "");
}

TEST(LzDecoder, RepeatCodeAsFirstLengthRepeatsZero) {
  LzFixture f;
  f.w.put(0, 2);
  for (int i = 0; i < kBitLengthCodes; i++) f.w.put(5, 4);
  f.w.put(16, 5);  // three lengths that repeat "the previous" one
  f.w.put(0, 3);
  for (int i = 3; i < kTableLengths; i++) {
    int len = i < kMainCodes ? 9 : i < kMainCodes + kDistanceCodes ? 6 : 5;
    f.w.put(uint32_t(len), 5);
  }
  // Symbols 0..2 have no code now, so the 9-bit codes start at symbol 3.
  f.w.put('z' - 3, 9);
  f.w.put(256 - 3, 9);
  f.w.put(0, 2);
  EXPECT_EQ(decode(f.take(), 10), "z");
}

TEST(LzDecoder, FarDistanceSlotsAddTwoToTheLengthAndRepeatLowBits) {
  // "ABC", then 'q' up to position 1048614, then a match reaching back to
  // "ABC" through slot 48 (18 extra bits, low part 5), whose length code 3
  // becomes 5; then a second far match that takes the low bits from the
  // repeat code.
  const uint32_t distance = 1048577 + 0x25;
  LzFixture f;
  f.flatTables();
  f.literals("ABCq");
  uint32_t fill = distance - 4;
  while (fill > 0) {
    uint32_t n = fill > 258 ? 258 : fill;
    if (n < 3) n = 3;
    f.match(n, 1);
    fill -= n;
  }
  f.match(5, distance);
  f.literals("XXXXXXXXXXXX");
  f.match(6, distance + 0x10, true);  // low bits 5 again, from the repeat code
  f.endOfFile();
  std::string out = decode(f.take(), 1 << 21);
  ASSERT_EQ(out.size(), size_t(distance) + 5 + 12 + 6);
  EXPECT_EQ(out.substr(distance, 5), "ABCqq");
  EXPECT_EQ(out.substr(distance + 17, 6), "BCqqqq");
}

TEST(LzDecoder, WindowWrapDeliversBytesInOrder) {
  const uint32_t total = kLzWindowSize + 7;
  LzFixture f;
  f.flatTables();
  f.literals("0123456789");
  uint32_t left = total - 10;
  while (left > 0) {
    uint32_t n = left > 250 ? 250 : left;
    if (n < 3) n = 3;  // the total keeps this from ever happening
    f.match(n, 10);
    left -= n;
  }
  f.endOfFile();
  MemoryIO io(f.take());
  LzDecoder d(&io);
  ASSERT_TRUE(d.setWindow());
  d.destSize = total;
  d.decodeFile(29, false);
  ASSERT_EQ(io.out.size(), size_t(total));
  for (size_t i = 0; i < io.out.size(); i++)
    ASSERT_EQ(io.out[i], uint8_t('0' + i % 10)) << "at " << i;
}

TEST(LzDecoder, SolidFilesShareWindowAndTables) {
  for (bool newTable : {false, true}) {
    LzFixture first;
    first.flatTables();
    first.literals("abc");
    first.endOfFile(newTable);
    LzFixture second;
    if (newTable) second.flatTables();
    second.match(3, 3);
    second.literals("d");
    second.endOfFile();

    MemoryIO io(first.take());
    LzDecoder d(&io);
    ASSERT_TRUE(d.setWindow());
    d.destSize = 3;
    d.decodeFile(29, false);
    EXPECT_EQ(d.tablesRead, !newTable);
    io.setPacked(second.take());
    d.destSize = 4;
    d.decodeFile(29, true);
    EXPECT_EQ(text(io.out), "abcabcd") << "new table " << newTable;
  }
}

TEST(LzDecoder, OtherVersionsAndReadFailuresDecodeNothing) {
  LzFixture f;
  f.flatTables();
  f.literals("abc");
  f.endOfFile();
  std::vector<uint8_t> packed = f.take();
  for (int version : {20, 26, 30, 35, 37}) {
    MemoryIO io(packed);
    LzDecoder d(&io);
    ASSERT_TRUE(d.setWindow());
    d.destSize = 3;
    d.decodeFile(version, false);
    EXPECT_TRUE(io.out.empty()) << version;
    EXPECT_TRUE(io.reads.empty()) << version;
  }
  MemoryIO io(packed);
  io.failReads = true;
  LzDecoder d(&io);
  ASSERT_TRUE(d.setWindow());
  d.destSize = 3;
  d.decodeFile(36, false);
  EXPECT_TRUE(io.out.empty());
}

TEST(BitInput, RefillMovesOrAppends) {
  struct Case {
    int inPos, readTop;
    int wantMovedTop, wantAsked;
  };
  const Case cases[] = {
      {20000, 32000, 12000, 20768},  // past the middle: the rest moves to the front
      {1000, 5000, 5000, 27760},     // before it: append after the valid bytes
  };
  for (const Case& c : cases) {
    MemoryIO io(std::vector<uint8_t>(40000, 0x5A));
    LzDecoder d(&io);
    for (int i = 0; i < BitInput::kBufferSize; i++) d.buffer[i] = uint8_t(i * 7);
    d.inPos = c.inPos;
    d.readTop = c.readTop;
    uint8_t firstUnread = d.buffer[c.inPos];
    ASSERT_TRUE(d.refill());
    ASSERT_EQ(io.reads.size(), 1u);
    EXPECT_EQ(io.reads[0], c.wantAsked);
    EXPECT_EQ(d.readTop, c.wantMovedTop + c.wantAsked);
    EXPECT_EQ(d.readBorder, d.readTop - 30);
    EXPECT_EQ(d.buffer[d.inPos], firstUnread);
  }
}

}  // namespace
