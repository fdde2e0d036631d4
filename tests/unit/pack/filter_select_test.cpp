// The maker's filters: the -f switch, the choice by content, and files made
// with filters decoded by the module's decoder to the same bytes.
#include "pack/filter_select.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "pack/pack_io.h"
#include "pack/pack_methods.h"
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
  EXPECT_EQ(p.type, FilterE8);
  EXPECT_EQ(p.start, 0x400u);
  EXPECT_EQ(p.end, 0x30400u);
  std::vector<uint8_t> self = readSelf(65536);
  if (!self.empty()) {
    p = planFilter(autoChoice, self.data(), self.size(), 10000000);
    EXPECT_EQ(p.type, FilterE8);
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
  // A real executable (this one) comes back exactly; the size gain on real
  // programs is measured by the benchmark.
  if (!self.empty()) roundTrip({self}, "", false);
}

}  // namespace
