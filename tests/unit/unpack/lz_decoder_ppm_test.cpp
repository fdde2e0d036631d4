#include <gtest/gtest.h>

#include <string>

#include "pack/ppmd_encoder.h"
#include "unit/unpack/lz_fixture.h"
#include "unit/unpack/memory_io.h"
#include "unit/unpack/ppmd_test_util.h"
#include "unpack/lz_decoder.h"

namespace {

std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// One file through the maker's PPMd coder.
std::vector<uint8_t> ppmFile(PpmEncoder& e, const std::vector<uint8_t>& data, bool continues) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(e.beginFile(continues, out));
  e.write(data.data(), data.size(), out);
  e.finishFile(out);
  EXPECT_TRUE(e.ok());
  return out;
}

struct Decoder {
  MemoryIO io{{}};
  LzDecoder d{&io};
  Decoder() { EXPECT_TRUE(d.setWindow()); }
  std::vector<uint8_t> file(const std::vector<uint8_t>& packed, uint64_t size, bool solid) {
    io.out.clear();
    io.setPacked(packed);
    d.destSize = size;
    d.decodeFile(29, solid);
    return io.out;
  }
};

TEST(LzDecoderPpm, TextWithEscapeBytesRoundTrips) {
  std::vector<uint8_t> data = ppmTestText(200000);
  // The escape byte (2) in the data goes out as escape + 1.
  for (size_t i = 0; i < data.size(); i += 997) data[i] = 2;
  PpmEncoder e(8, 4);
  Decoder dec;
  EXPECT_EQ(dec.file(ppmFile(e, data, false), data.size(), false), data);
  EXPECT_EQ(dec.d.blockType, LzDecoder::kBlockPpm);
  EXPECT_EQ(dec.d.ppm.order(), 8);
}

// Literals go into the window in runs that end before unflushed bytes and
// at the window's end, and pause when the input runs low: more text than
// the window holds, read in small pieces, comes back whole.
TEST(LzDecoderPpm, TextLongerThanTheWindowInSmallReads) {
  std::vector<uint8_t> data;
  const std::string line = "the window wraps around while the model writes its literals\n";
  for (int i = 0; data.size() < kLzWindowSize + kLzWindowSize / 8; i++) {
    data.insert(data.end(), line.begin(), line.end());
    if (i % 97 == 0) data.push_back(2);
  }
  PpmEncoder e(3, 1);
  std::vector<uint8_t> packed = ppmFile(e, data, false);
  Decoder dec;
  dec.io = MemoryIO(packed, 777);
  dec.d.destSize = data.size();
  dec.d.decodeFile(29, false);
  EXPECT_TRUE(dec.io.out == data);
  EXPECT_GT(dec.io.reads.size(), packed.size() / 777);
}

TEST(LzDecoderPpm, HeaderFlagsSetOrderMemoryAndEscape) {
  struct Case {
    uint8_t flags;
    uint8_t megabytes;  // M: the model gets M + 1 MB
    int order;          // 0: the block start fails
  };
  const Case cases[] = {{0xBF, 0, 64}, {0xAF, 1, 16}, {0xB0, 0, 19}, {0xA1, 0, 2}, {0xA0, 0, 0}};
  for (const Case& c : cases) {
    Decoder dec;
    std::vector<uint8_t> packed = {c.flags, c.megabytes, 0, 0, 0, 0, 0, 0, 0, 0};
    dec.file(packed, 0, false);
    if (c.order == 0) {
      EXPECT_FALSE(dec.d.ppm.hasMemory()) << int(c.flags);
    } else {
      EXPECT_EQ(dec.d.ppm.order(), c.order) << int(c.flags);
      EXPECT_EQ(dec.d.ppm.allocator().allocatedSize(), uint32_t(c.megabytes + 1) << 20);
    }
  }
  // Without bit 5 and no model yet: nothing to continue, nothing decoded.
  Decoder dec;
  EXPECT_TRUE(dec.file({0x80, 0, 0, 0, 0, 'x', 'y'}, 10, false).empty());
  EXPECT_FALSE(dec.d.ppm.hasMemory());
}

TEST(LzDecoderPpm, SolidFilesContinueTheModelAndTakeANewEscape) {
  std::vector<uint8_t> one = ppmTestText(30000, 1), two = ppmTestText(30000, 2);
  PpmEncoder e(6, 2);
  std::vector<uint8_t> p1 = ppmFile(e, one, false);
  std::vector<uint8_t> p2 = ppmFile(e, two, true);
  ASSERT_EQ(p2[0], 0x80);  // goes on with the model
  // Compressed against the first file's statistics, the second is smaller
  // than it would be alone.
  PpmEncoder alone(6, 2);
  EXPECT_LT(p2.size() + 100, ppmFile(alone, two, false).size());

  Decoder dec;
  EXPECT_EQ(dec.file(p1, one.size(), false), one);
  EXPECT_EQ(dec.file(p2, two.size(), true), two);

  // Bit 6 without bit 5: a new escape byte, same model.
  std::vector<uint8_t> p3;
  std::vector<uint8_t> three = bytesOf("x\x02y");
  ASSERT_TRUE(e.beginFile(true, p3));
  p3.insert(p3.begin() + 1, 'y');
  p3[0] = 0x80 | 0x40;
  // With escape 'y' the encoder writes 'y' as escape + 1; 2 is a plain byte.
  e.writeSymbol('x', p3);
  e.writeSymbol(2, p3);
  e.writeSymbol('y', p3);
  e.writeSymbol(1, p3);
  e.writeSymbol('y', p3);
  e.writeSymbol(2, p3);
  e.flush(p3);
  EXPECT_EQ(dec.file(p3, 3, true), three);
  EXPECT_EQ(dec.d.ppmEscape, 'y');
}

TEST(LzDecoderPpm, MatchEscapesCopyFromTheWindow) {
  PpmEncoder e(4, 1);
  std::vector<uint8_t> p;
  ASSERT_TRUE(e.beginFile(false, p));
  for (char c : std::string("abcd")) e.writeSymbol(c, p);
  // Escape 4: distance (0 << 16 | 0 << 8 | 1) + 2 = 3, length 0 + 32.
  for (int s : {2, 4, 0, 0, 1, 0}) e.writeSymbol(s, p);
  // Escape 5: length 2 + 4 at distance 1.
  for (int s : {2, 5, 2}) e.writeSymbol(s, p);
  e.finishFile(p);
  std::string expect = "abcd";
  for (int i = 0; i < 32; i++) expect += expect[expect.size() - 3];
  expect += std::string(6, expect.back());
  Decoder dec;
  EXPECT_EQ(dec.file(p, 1000, false), bytesOf(expect));
}

TEST(LzDecoderPpm, SwitchesBetweenLzAndPpmdBlocks) {
  LzFixture lz;
  lz.flatTables();
  lz.literals("ab");
  lz.endOfBlock();  // new tables follow: a PPMd block
  std::vector<uint8_t> packed = lz.take();
  PpmEncoder e(5, 1);
  ASSERT_TRUE(e.beginFile(false, packed));
  e.write(bytesOf("cd").data(), 2, packed);
  e.writeSymbol(2, packed);
  e.writeSymbol(0, packed);  // escape 0: LZ tables follow
  e.flush(packed);
  LzFixture back;
  back.flatTables();
  back.literals("ef");
  back.endOfFile();
  std::vector<uint8_t> tail = back.take();
  packed.insert(packed.end(), tail.begin(), tail.end());
  Decoder dec;
  EXPECT_EQ(dec.file(packed, 6, false), bytesOf("abcdef"));
  EXPECT_EQ(dec.d.blockType, LzDecoder::kBlockLz);
}

TEST(LzDecoderPpm, CorruptDataResetsToTheMinimalModel) {
  // A valid header, then noise: the file ends early without a crash, and
  // the model is the minimal one (order 2, 1 MB) ...
  for (uint32_t seed = 1; seed <= 12; seed++) {
    std::vector<uint8_t> packed = {0xBF, 7};
    std::vector<uint8_t> noise = ppmRandomBytes(3000, seed);
    packed.insert(packed.end(), noise.begin(), noise.end());
    Decoder dec;
    std::vector<uint8_t> out = dec.file(packed, 50000, false);
    EXPECT_LE(out.size(), 50000u);
    if (dec.d.blockType == LzDecoder::kBlockLz) {
      EXPECT_EQ(dec.d.ppm.order(), 2) << seed;
      EXPECT_EQ(dec.d.ppm.allocator().allocatedSize(), 1u << 20) << seed;
    }
  }
  // ... which a later block without bit 5 goes on with.
  Decoder dec;
  dec.file({0xA5, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 100, false);
  ASSERT_EQ(dec.d.ppm.order(), 2);
  PpmEncoder minimal(2, 1);
  std::vector<uint8_t> text = ppmTestText(5000);
  std::vector<uint8_t> p = ppmFile(minimal, text, false);
  p.erase(p.begin() + 1);
  p[0] = 0x80;
  EXPECT_EQ(dec.file(p, text.size(), true), text);
}

}  // namespace
