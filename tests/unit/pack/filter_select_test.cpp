// The maker's filters: the -f switch, the choice by content, and files made
// with filters decoded by the module's decoder to the same bytes.
#include "pack/filter_select.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pack/pack_io.h"
#include "pack/pack_methods.h"
#include "unit/pack/media_samples.h"
#include "unit/unpack/memory_io.h"
#include "unpack/lz_decoder.h"

namespace {

std::vector<uint8_t> readSelf(size_t limit) {
  std::vector<uint8_t> v;
  if (FILE* f = std::fopen("/proc/self/exe", "rb")) {
    v.resize(limit);
    v.resize(std::fread(v.data(), 1, limit, f));
    std::fclose(f);
  }
  return v;
}

// A small PE file: headers naming one code section, then call-heavy code
// and a data tail.
std::vector<uint8_t> fakePe() {
  std::vector<uint8_t> v(0x400, 0);
  v[0] = 'M';
  v[1] = 'Z';
  v[0x3C] = 0x80;
  std::memcpy(&v[0x80], "PE\0\0", 4);
  v[0x84] = 0x4C;
  v[0x85] = 0x01;  // i386
  v[0x86] = 1;     // one section
  v[0x94] = 0xE0;  // optional header size
  uint8_t* sec = &v[0x80 + 24 + 0xE0];
  const uint32_t codeSize = 0x30000, codeAt = 0x400;
  std::memcpy(sec + 16, &codeSize, 4);
  std::memcpy(sec + 20, &codeAt, 4);
  sec[36] = 0x20;
  uint32_t seed = 1;
  for (uint32_t i = 0; i < codeSize; i += 8) {
    seed = seed * 1664525u + 1013904223u;
    // A call to one of a few hundred functions from every eighth byte.
    uint32_t target = 0x1000 + (seed >> 24) * 64;
    int32_t rel = int32_t(target) - int32_t(i + 5);
    uint8_t ins[8] = {0xE8, 0, 0, 0, 0, 0x89, uint8_t(0xC0 + (seed >> 29)), 0x90};
    std::memcpy(ins + 1, &rel, 4);
    v.insert(v.end(), ins, ins + 8);
  }
  for (int i = 0; i < 5000; i++) v.push_back(uint8_t(i * i));
  return v;
}

// Records of 12 bytes whose fields change slowly.
std::vector<uint8_t> recordTable(size_t records) {
  std::vector<uint8_t> v;
  uint32_t seed = 3;
  for (size_t r = 0; r < records; r++) {
    seed = seed * 1664525u + 1013904223u;
    uint32_t a = uint32_t(r * 37 + (seed >> 28)), b = uint32_t(100000 + r * 3);
    uint16_t c = uint16_t(r * 5 + (seed >> 30)), d = uint16_t(0x4000 + (seed >> 27));
    uint8_t rec[12];
    std::memcpy(rec, &a, 4);
    std::memcpy(rec + 4, &b, 4);
    std::memcpy(rec + 8, &c, 2);
    std::memcpy(rec + 10, &d, 2);
    v.insert(v.end(), rec, rec + 12);
  }
  return v;
}

struct VectorSink : PackSink {
  std::vector<uint8_t> bytes;
  void put(const uint8_t* data, size_t size) override { bytes.insert(bytes.end(), data, data + size); }
};

// Packs files as one stream (solid or not) and decodes each with the module's
// decoder; returns the total packed size.
size_t roundTrip(const std::vector<std::vector<uint8_t>>& files, const std::string& filterSwitch, bool solid,
                 int method = 3) {
  FilterOption option;
  if (!filterSwitch.empty()) {
    EXPECT_TRUE(parseFilterOption(filterSwitch, option));
  }
  std::string whyNot;
  std::unique_ptr<PackEncoder> enc = createEncoder(method, solid, option, whyNot);
  EXPECT_TRUE(enc);
  MemoryIO io({});
  LzDecoder dec(&io);
  EXPECT_TRUE(dec.setWindow());
  size_t total = 0;
  for (const auto& file : files) {
    VectorSink sink;
    bool continues = enc->beginEntry(file.size(), sink);
    // Odd pieces, as files are read.
    for (size_t at = 0; at < file.size();) {
      size_t n = std::min<size_t>(77777, file.size() - at);
      enc->consume(file.data() + at, n, sink);
      at += n;
    }
    enc->endEntry(sink);
    total += sink.bytes.size();
    io.out.clear();
    io.setPacked(sink.bytes);
    dec.destSize = file.size();
    dec.decodeFile(29, continues);
    EXPECT_TRUE(io.out == file) << filterSwitch << " solid " << solid;
  }
  return total;
}

// A bitmap of one colour per row, fading from blue to red from row to row:
// plain, each row is one long repeat; the picture filter leaves runs of
// zeros that pack larger than those repeats.
std::vector<uint8_t> fadeBitmap(int32_t width, int32_t height) {
  std::vector<uint8_t> v = makeBitmap(width, height);
  const uint32_t row = (uint32_t(width) * 3 + 3) & ~3u;
  for (int32_t y = 0; y < height; y++) {
    const uint8_t red = uint8_t(255 * y / height);
    for (int32_t x = 0; x < width; x++) {
      uint8_t* px = &v[54 + size_t(y) * row + size_t(x) * 3];
      px[0] = uint8_t(255 - red);
      px[1] = 0;
      px[2] = red;
    }
  }
  return v;
}

TEST(FilterSelect, SwitchParsing) {
  struct Case {
    const char* text;
    bool ok;
    FilterOption::Mode mode;
    StandardFilterType type;
    uint32_t channels;
  };
  const Case cases[] = {
      {"-", true, FilterOption::Off, FilterNone, 0},     {"e8", true, FilterOption::Force, FilterE8, 0},
      {"e8e9", true, FilterOption::Force, FilterE8E9, 0}, {"delta:4", true, FilterOption::Force, FilterDelta, 4},
      {"delta:64", true, FilterOption::Force, FilterDelta, 64}, {"delta:0", false, FilterOption::Auto, FilterNone, 0},
      {"delta:65", false, FilterOption::Auto, FilterNone, 0},   {"delta:", false, FilterOption::Auto, FilterNone, 0},
      {"rgb", false, FilterOption::Auto, FilterNone, 0},        {"", false, FilterOption::Auto, FilterNone, 0},
      {"rgb:640", true, FilterOption::Force, FilterRgb, 1920},  {"rgb:32768", true, FilterOption::Force, FilterRgb, 98304},
      {"rgb:0", false, FilterOption::Auto, FilterNone, 0},      {"rgb:32769", false, FilterOption::Auto, FilterNone, 0},
      {"audio:4", true, FilterOption::Force, FilterAudio, 4},   {"audio:33", false, FilterOption::Auto, FilterNone, 0},
      {"audio:x", false, FilterOption::Auto, FilterNone, 0},
  };
  for (const Case& c : cases) {
    FilterOption o;
    EXPECT_EQ(parseFilterOption(c.text, o), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(o.mode, c.mode) << c.text;
    EXPECT_EQ(o.type, c.type) << c.text;
    EXPECT_EQ(o.channels, c.channels) << c.text;
  }
}

TEST(FilterSelect, ChoiceByContent) {
  FilterOption autoChoice;
  std::vector<uint8_t> pe = fakePe();
  FilterPlan p = planFilter(autoChoice, pe.data(), 65536, pe.size());
  // Calls alone or calls and jumps, whichever packs the code better.
  EXPECT_TRUE(p.type == FilterE8 || p.type == FilterE8E9) << p.type;
  EXPECT_EQ(p.start, 0x400u);
  EXPECT_EQ(p.end, 0x30400u);
  std::vector<uint8_t> self = readSelf(65536);
  if (!self.empty()) {
    p = planFilter(autoChoice, self.data(), self.size(), 10000000);
    EXPECT_TRUE(p.type == FilterE8 || p.type == FilterE8E9) << p.type;
    EXPECT_LT(p.start, p.end);
  }
  std::vector<uint8_t> table = recordTable(20000);
  p = planFilter(autoChoice, table.data(), 65536, table.size());
  EXPECT_EQ(p.type, FilterDelta);
  EXPECT_EQ(p.channels % 12, 0u);
  std::string text;
  while (text.size() < 70000) text += "The quick brown fox jumps over the lazy dog; 0123456789. ";
  p = planFilter(autoChoice, reinterpret_cast<const uint8_t*>(text.data()), 65536, text.size());
  EXPECT_EQ(p.type, FilterNone);
  // Bitmaps whose rows hold whole pixels (width 4k or 4k + 3), bottom-up
  // or top-down; a padded row of another length would mix the colours.
  struct Picture {
    int32_t width, height;
    StandardFilterType type;
  };
  for (const Picture& pic : {Picture{64, 40, FilterRgb}, Picture{67, -30, FilterRgb}, Picture{65, 40, FilterNone}}) {
    std::vector<uint8_t> bmp = makeBitmap(pic.width, pic.height);
    p = planFilter(autoChoice, bmp.data(), std::min<size_t>(bmp.size(), 65536), bmp.size());
    if (pic.type == FilterNone) {
      EXPECT_NE(p.type, FilterRgb);
      continue;
    }
    EXPECT_EQ(p.type, FilterRgb);
    EXPECT_EQ(p.start, 54u);
    EXPECT_EQ(p.end, bmp.size());
    EXPECT_EQ(p.channels, (uint32_t(pic.width) * 3 + 3) & ~3u);
    EXPECT_EQ(p.blockSize % p.channels, 0u);
  }
  {  // Noise in a bitmap: the filter gains nothing, so the file goes plain.
    std::vector<uint8_t> noise = makeBitmap(128, 200);
    uint32_t seed = 5;
    for (size_t i = 54; i < noise.size(); i++) noise[i] = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    EXPECT_EQ(planFilter(autoChoice, noise.data(), 65536, noise.size()).type, FilterNone);
  }
  for (uint32_t bits : {8u, 16u, 24u}) {
    std::vector<uint8_t> wav = makeWave(2, bits, 30000);
    p = planFilter(autoChoice, wav.data(), 65536, wav.size());
    EXPECT_EQ(p.type, FilterAudio);
    EXPECT_EQ(p.start, 44u);
    EXPECT_EQ(p.channels, 2 * bits / 8);
    EXPECT_EQ(p.blockSize % p.channels, 0u);
  }
  std::vector<uint8_t> floats = makeWave(2, 16, 1000);
  floats[20] = 3;  // IEEE float samples: not for this filter
  EXPECT_NE(planFilter(autoChoice, floats.data(), floats.size(), floats.size()).type, FilterAudio);
  FilterOption off;
  ASSERT_TRUE(parseFilterOption("-", off));
  EXPECT_EQ(planFilter(off, pe.data(), pe.size(), pe.size()).type, FilterNone);
}

TEST(FilterSelect, FilteredFilesDecodeExactlyAndSmaller) {
  std::vector<uint8_t> pe = fakePe();
  std::vector<uint8_t> table = recordTable(30000);
  std::vector<uint8_t> self = readSelf(3000000);
  size_t off = roundTrip({pe, table}, "-", false);
  size_t on = roundTrip({pe, table}, "", false);
  EXPECT_LT(on, off * 95 / 100);
  // Solid: the filters defined for the first file serve the next ones.
  roundTrip({pe, table, pe, table}, "", true);
  roundTrip({table, pe}, "", true, 5);
  roundTrip({pe}, "e8e9", false, 1);
  roundTrip({table}, "delta:5", false, 2);
  // Pictures and sound: smaller than without the filter, in several blocks,
  // solid after another file, forced on a file without a header.
  const std::vector<uint8_t> bmp = makeBitmap(400, 300), bmpOdd = makeBitmap(71, 50);
  const std::vector<uint8_t> wav = makeWave(2, 16, 60000), mono = makeWave(1, 8, 5000);
  EXPECT_LT(roundTrip({bmp}, "", false), roundTrip({bmp}, "-", false) * 95 / 100);
  EXPECT_LT(roundTrip({wav}, "", false), roundTrip({wav}, "-", false) * 95 / 100);
  roundTrip({table, bmpOdd, mono, bmp, wav}, "", true);
  // The automatic choice never packs a file larger than no filter does.
  for (const std::vector<uint8_t>& file : {fadeBitmap(800, 120), makeBitmap(400, 300)}) {
    EXPECT_LE(roundTrip({file}, "", false), roundTrip({file}, "-", false));
  }
  std::vector<uint8_t> pixels(bmp.begin() + 54, bmp.end());
  roundTrip({pixels}, "rgb:400", false, 4);
  roundTrip({wav, mono}, "audio:3", false);
  // A real executable (this one) comes back exactly; the size gain on real
  // programs is measured by the benchmark.
  if (!self.empty()) roundTrip({self}, "", false);
}

// A mono sound made of one phrase (smooth tones with a little noise, longer
// than the trial's slices) said over and over. Plain, each repeat is one
// long match and decodes at memory speed; filtered, it comes out about a
// tenth smaller and decodes eight times slower.
std::vector<uint8_t> repeatedPhraseWave(uint32_t phraseFrames, uint32_t repeats) {
  const std::vector<uint8_t> phrase = makeWave(1, 16, phraseFrames);
  std::vector<uint8_t> v = makeWave(1, 16, phraseFrames * repeats);
  for (uint32_t r = 0; r < repeats; r++) {
    std::copy(phrase.begin() + 44, phrase.end(), v.begin() + 44 + long(r) * (phrase.size() - 44));
  }
  return v;
}

TEST(FilterSelect, AudioFilterOnlyWhereItPaysForItsDecodingTime) {
  FilterOption autoChoice;
  const std::vector<uint8_t> repeated = repeatedPhraseWave(20000, 12);
  EXPECT_EQ(planFilter(autoChoice, repeated.data(), repeated.size(), repeated.size()).type, FilterNone);
  // The same tones without the repeats keep the filter: it saves half and
  // costs about a third more time.
  const std::vector<uint8_t> tones = makeWave(1, 16, 240000);
  EXPECT_EQ(planFilter(autoChoice, tones.data(), tones.size(), tones.size()).type, FilterAudio);
  // The maker decides the same when the file reaches it in pieces.
  EXPECT_EQ(roundTrip({repeated}, "", false), roundTrip({repeated}, "-", false));
}

// Threads packing side by side plan as one thread alone does.
TEST(FilterSelect, PlansOnSeveralThreadsMatchOneThread) {
  FilterOption autoChoice;
  const std::vector<std::vector<uint8_t>> files = {repeatedPhraseWave(20000, 12), makeWave(1, 16, 240000),
                                                   makeBitmap(400, 300), fadeBitmap(800, 120)};
  std::vector<StandardFilterType> alone;
  for (const std::vector<uint8_t>& f : files) alone.push_back(planFilter(autoChoice, f.data(), f.size(), f.size()).type);
  std::vector<std::vector<StandardFilterType>> seen(4, std::vector<StandardFilterType>(files.size()));
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); t++) {
    threads.emplace_back([&, t] {
      for (size_t k = 0; k < files.size(); k++) {
        const size_t i = (k + t) % files.size();  // each thread in its own order
        seen[t][i] = planFilter(autoChoice, files[i].data(), files[i].size(), files[i].size()).type;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (const std::vector<StandardFilterType>& s : seen) EXPECT_EQ(s, alone);
}

}  // namespace
