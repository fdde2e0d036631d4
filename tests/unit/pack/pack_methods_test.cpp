#include "pack/pack_methods.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/pack_io.h"
#include "unit/unpack/memory_io.h"
#include "unit/unpack/ppmd_test_util.h"
#include "unpack/lz_decoder.h"

namespace {

struct VectorSink : PackSink {
  std::vector<uint8_t> bytes;
  void put(const uint8_t* data, size_t size) override { bytes.insert(bytes.end(), data, data + size); }
};

TEST(PackMethods, TextIsToldFromBinary) {
  std::vector<uint8_t> text = ppmTestText(5000);
  std::string utf8 = "Grüße aus Köln, señor — ça va?\n";
  std::vector<uint8_t> program(5000);
  for (size_t i = 0; i < program.size(); i++) program[i] = uint8_t(i * 7 % 61);  // control bytes, zeros
  struct Case {
    std::vector<uint8_t> data;
    bool text;
  } cases[] = {{text, true},
               {std::vector<uint8_t>(utf8.begin(), utf8.end()), true},
               {program, false},
               {ppmRandomBytes(5000), false},
               {std::vector<uint8_t>(5000, 0), false},
               {{}, false}};
  for (const Case& c : cases) EXPECT_EQ(looksLikeText(c.data.data(), c.data.size()), c.text);
}

// -m5 codes text with PPMd and other data with LZ, entry by entry; each
// entry decodes back.
TEST(PackMethods, BestMethodChoosesPerEntry) {
  std::string whyNot;
  std::unique_ptr<PackEncoder> e = createEncoder(5, false, whyNot);
  ASSERT_TRUE(e);
  const std::vector<uint8_t> entries[] = {ppmTestText(100000), ppmRandomBytes(100000), ppmTestText(100)};
  for (int k = 0; k < 3; k++) {
    const std::vector<uint8_t>& data = entries[k];
    VectorSink sink;
    EXPECT_FALSE(e->beginEntry(data.size(), sink));
    // in pieces smaller than the sample the choice waits for
    for (size_t at = 0; at < data.size(); at += 30000)
      e->consume(data.data() + at, std::min<size_t>(30000, data.size() - at), sink);
    e->endEntry(sink);
    const bool ppm = (sink.bytes[0] & 0x80) != 0;
    EXPECT_EQ(ppm, k != 1) << k;
    MemoryIO io(sink.bytes);
    LzDecoder d(&io);
    ASSERT_TRUE(d.setWindow());
    d.destSize = data.size();
    d.decodeFile(29, false);
    EXPECT_TRUE(io.out == data);
  }
}

// Solid -m5: text entries go to PPMd and the others to LZ within one
// stream, which one decoder reads from start to end. LZ matches reach back
// into the text PPMd coded: an entry that repeats earlier text costs little.
TEST(PackMethods, BestMethodMixesCodersInOneSolidStream) {
  std::string whyNot;
  std::unique_ptr<PackEncoder> e = createEncoder(5, true, whyNot);
  ASSERT_TRUE(e);
  const std::vector<uint8_t> text = ppmTestText(120000), text2 = ppmTestText(3000);
  std::vector<uint8_t> repeat = ppmRandomBytes(20000);
  repeat.insert(repeat.end(), text.begin() + 1000, text.begin() + 81000);
  const std::vector<uint8_t> entries[] = {text, ppmRandomBytes(70000), text2, repeat, text,
                                          ppmRandomBytes(50), text2};
  const bool ppm[] = {true, false, true, false, true, false, true};
  std::vector<VectorSink> packed(7);
  for (int k = 0; k < 7; k++) {
    EXPECT_EQ(e->beginEntry(entries[k].size(), packed[k]), k > 0);
    for (size_t at = 0; at < entries[k].size(); at += 40000)
      e->consume(entries[k].data() + at, std::min<size_t>(40000, entries[k].size() - at), packed[k]);
    e->endEntry(packed[k]);
  }
  // The repeated text costs a fraction of what it would on its own.
  EXPECT_LT(packed[3].bytes.size(), 20000u + 8000u);
  MemoryIO io({});
  LzDecoder d(&io);
  ASSERT_TRUE(d.setWindow());
  for (int k = 0; k < 7; k++) {
    io.setPacked(packed[k].bytes);
    io.out.clear();
    d.destSize = entries[k].size();
    d.decodeFile(29, k > 0);
    EXPECT_EQ(d.blockType, ppm[k] ? 1 : 0) << k;  // the block type the entry ended in
    EXPECT_TRUE(io.out == entries[k]) << k;
  }
}

}  // namespace
