#include "unpack/lz_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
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

// Random code lengths from minLength to 15 for each of the four codes, made
// to fit (lengthened until no bit pattern has two codes).
void randomLengths(std::mt19937& rng, uint8_t* lengths) {
  const int counts[4] = {kMainCodes, kDistanceCodes, kLowDistanceCodes, kRepeatLengthCodes};
  for (int t = 0, start = 0; t < 4; start += counts[t++]) {
    const int minLength = 1 + int(rng() % 9);
    uint32_t units = 0;  // of 2^-15
    for (int i = 0; i < counts[t]; i++) {
      lengths[start + i] = uint8_t(minLength + rng() % (16 - minLength));
      units += 1u << (15 - lengths[start + i]);
    }
    while (units > 1u << 15) {
      int i = start + int(rng() % uint32_t(counts[t]));
      if (lengths[i] < 15) {
        units -= 1u << (14 - lengths[i]);
        lengths[i]++;
      }
    }
  }
}

// The format's rules, byte by byte, for the random streams below: what the
// decoder must produce, kept in one flat buffer (a distance reaches back that
// many bytes, the window size when it is 0 modulo the window; before the
// first byte there are zeros).
struct LzModel {
  std::vector<uint8_t> out;
  uint32_t recent[4] = {};
  uint32_t lastLength = 0, lastDistance = 0;
  void literal(uint8_t c) { out.push_back(c); }
  void copy(uint32_t length, uint32_t distance) {
    uint64_t back = distance & kLzWindowMask;
    if (back == 0) back = kLzWindowSize;
    for (uint32_t i = 0; i < length; i++) {
      const uint64_t at = out.size();
      out.push_back(at >= back ? out[at - back] : 0);
    }
    lastLength = length;
    lastDistance = distance;
  }
  void newDistance(uint32_t length, uint32_t distance) {
    for (int k = 3; k > 0; k--) recent[k] = recent[k - 1];
    recent[0] = distance;
    copy(length, distance);
  }
  void repeat(int index, uint32_t length) {
    const uint32_t distance = recent[index];
    for (int k = index; k > 0; k--) recent[k] = recent[k - 1];
    recent[0] = distance;
    copy(length, distance);
  }
  void repeatLast() {
    if (lastLength != 0) copy(lastLength, lastDistance);
  }
};

// A valid stream of every symbol kind at random, under random code lengths
// (codes longer than the direct lookup included) that change now and then,
// with near, far and overlapping matches, distances reaching before the
// first byte, and enough output to wrap the window. model gets what it must
// decode to.
std::vector<uint8_t> randomStream(uint32_t seed, LzModel& model) {
  std::mt19937 rng(seed);
  LzFixture f;
  uint8_t lengths[kTableLengths];
  randomLengths(rng, lengths);
  f.tables(lengths);
  const int symbols = 150000;
  for (int n = 0; n < symbols; n++) {
    uint32_t pick = rng() % 1000;
    // A stretch of long near matches part way through takes the output past
    // the window's size.
    if (n > symbols / 2 && n < symbols / 2 + 17000) pick = 999;
    if (pick < 450) {
      const uint8_t c = uint8_t(rng());
      f.sym(c);
      model.literal(c);
    } else if (pick < 700 || pick == 999) {
      uint32_t kind = rng() % 100;
      uint32_t distance = kind < 60 ? 1 + rng() % 64
                          : kind < 85 ? 65 + rng() % 70000
                                      : 70001 + rng() % (kLzWindowSize - 70000);
      if (pick == 999) distance = 1 + rng() % 300;
      // From slot 10 on, the low four bits may come from the repeat code
      // (sent now or still running), which gives the last ones sent.
      const uint32_t d0 = distance - 1;
      const bool lowRepeat = d0 >= 32 && rng() % 10 == 0;
      if (d0 >= 32 && (lowRepeat || f.lowRepeatsLeft() > 0))
        distance = ((d0 & ~15u) | f.lastLow()) + 1;
      const uint32_t bonus = (distance >= 0x2000) + (distance >= 0x40000);
      const uint32_t length =
          3 + bonus + (pick == 999 ? 255 : rng() % 8 == 0 ? rng() % 256 : rng() % 16);
      f.match(length, distance, lowRepeat);
      model.newDistance(length, distance);
    } else if (pick < 800) {
      const uint32_t distance = 1 + rng() % 256;
      f.shortMatch(distance);
      model.newDistance(2, distance);
    } else if (pick < 900) {
      const uint32_t length = 2 + (rng() % 8 == 0 ? rng() % 256 : rng() % 16);
      const int index = int(rng() % 4);
      f.repeatMatch(index, length);
      model.repeat(index, length);
    } else if (pick < 998) {
      f.sym(258);
      model.repeatLast();
    } else {
      f.endOfBlock();
      randomLengths(rng, lengths);
      f.tables(lengths);
    }
  }
  f.endOfFile();
  return f.take();
}

TEST(LzDecoder, RandomStreamsFollowTheRules) {
  // Handed over whole, the packed bytes go mostly through the unchecked
  // bulk loop; 16 bytes per read, the input rarely holds enough for it and
  // most symbols take the checked one.
  for (uint32_t seed : {1u, 2u, 3u}) {
    LzModel model;
    const std::vector<uint8_t> packed = randomStream(seed, model);
    ASSERT_GT(model.out.size(), size_t(kLzWindowSize));
    for (int maxRead : {1 << 30, 16}) {
      MemoryIO io(packed, maxRead);
      LzDecoder d(&io);
      ASSERT_TRUE(d.setWindow());
      d.destSize = model.out.size();
      d.decodeFile(29, false);
      ASSERT_EQ(io.out.size(), model.out.size()) << "seed " << seed << " reads of " << maxRead;
      size_t at = 0;
      while (at < io.out.size() && io.out[at] == model.out[at]) at++;
      EXPECT_EQ(at, io.out.size()) << "seed " << seed << " reads of " << maxRead
                                   << ": first difference";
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
