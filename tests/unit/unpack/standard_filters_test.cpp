// The standard filters: the examples worked from their definitions, forward
// and inverse round trips, and the maker's programs for them recognised by
// the machine and, when interpreted, agreeing with the native routines.
#include "unpack/standard_filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pack/filter_code.h"
#include "pack/standard_programs.h"
#include "unpack/filter_machine.h"

namespace {

std::vector<uint8_t> pseudoRandom(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) {
    seed = seed * 1664525u + 1013904223u;
    b = uint8_t(seed >> 24);
  }
  return v;
}

// x86-like bytes: many call and jump opcodes with near targets.
std::vector<uint8_t> codeLike(size_t n, uint32_t seed) {
  std::vector<uint8_t> v = pseudoRandom(n, seed);
  for (size_t i = 0; i + 5 <= n; i += 7) {
    v[i] = (i % 3) ? 0xE8 : 0xE9;
    int32_t rel = int32_t(seed % 40000) - 20000;
    seed = seed * 69069u + 1;
    if (i % 11 == 0) rel = int32_t(seed);  // any value at all
    std::memcpy(&v[i + 1], &rel, 4);
  }
  return v;
}

// The executable running these tests where the system shows it, else
// code-like bytes.
std::vector<uint8_t> someExecutable(size_t limit) {
  std::vector<uint8_t> v;
  if (FILE* f = std::fopen("/proc/self/exe", "rb")) {
    v.resize(limit);
    v.resize(std::fread(v.data(), 1, limit, f));
    std::fclose(f);
  }
  if (v.size() < 4096) v = codeLike(limit, 99);
  return v;
}

struct Memory {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kVmMemorySize + kVmMemorySlack, 0);
  uint8_t* data() { return bytes.data(); }
};

TEST(StandardFilters, WorkedExamples) {
  {  // E8: a negative target that stays negative stays; one that reaches
     // the file start is moved into the 16 MB space.
    uint8_t b[5] = {0xE8, 0xFC, 0xFF, 0xFF, 0xFF};
    x86Decode(b, 5, 0, false);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 5), (std::vector<uint8_t>{0xE8, 0xFC, 0xFF, 0xFF, 0xFF}));
    x86Decode(b, 5, 100, false);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 5), (std::vector<uint8_t>{0xE8, 0xFC, 0xFF, 0xFF, 0x00}));
  }
  {  // E8E9 converts after 0xE9, E8 does not; the last four bytes are never
     // examined.
    uint8_t e9[6] = {0xE9, 10, 0, 0, 0, 0};
    x86Decode(e9, 6, 0, false);
    EXPECT_EQ(e9[1], 10);
    x86Decode(e9, 6, 0, true);
    EXPECT_EQ(e9[1], 9);  // 10 - (1 + 0)
    uint8_t tail[8] = {0, 0, 0, 0, 0xE8, 10, 0, 0};
    x86Decode(tail, 8, 0, true);
    EXPECT_EQ(tail[5], 10);
  }
  {  // DELTA with 2 channels on 1, 2, 3, 4.
    Memory m;
    const uint8_t in[4] = {1, 2, 3, 4};
    std::memcpy(m.data(), in, 4);
    uint32_t R[8] = {2, 0, 0, kVmGlobalAddress, 4, 0, 0, 0};
    runStandardFilter(FilterDelta, m.data(), R);
    EXPECT_EQ(std::vector<uint8_t>(m.data() + 4, m.data() + 8), (std::vector<uint8_t>{255, 253, 253, 249}));
    uint32_t address;
    std::memcpy(&address, m.data() + kVmGlobalAddress + kVmGlobalOutputAddress, 4);
    EXPECT_EQ(address, 4u);
  }
  {  // UPCASE: 0x61, 2 0x61, 2 2.
    Memory m;
    const uint8_t in[5] = {0x61, 2, 0x61, 2, 2};
    std::memcpy(m.data(), in, 5);
    uint32_t R[8] = {0, 0, 0, kVmGlobalAddress, 5, 0, 0, 0};
    runStandardFilter(FilterUpcase, m.data(), R);
    uint32_t size, address;
    std::memcpy(&size, m.data() + kVmGlobalAddress + kVmGlobalBlockLength, 4);
    std::memcpy(&address, m.data() + kVmGlobalAddress + kVmGlobalOutputAddress, 4);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(address, 5u);
    EXPECT_EQ(std::vector<uint8_t>(m.data() + 5, m.data() + 8), (std::vector<uint8_t>{0x61, 0x41, 2}));
  }
}

TEST(StandardFilters, SizeLimitsAndHostileParameters) {
  // A block of 0x1E000 bytes is too large for RGB: the output area moves
  // but nothing is written there.
  Memory m;
  uint32_t R[8] = {3 * 16 + 3, 0, 0, kVmGlobalAddress, 0x1E000, 0, 0, 0};
  runStandardFilter(FilterRgb, m.data(), R);
  for (uint32_t i = 0x1E000; i < 0x3C000; i += 997) ASSERT_EQ(m.bytes[i], 0);
  // Hostile widths, channel counts and red offsets stay inside memory
  // (AddressSanitizer watches) and never spin.
  const uint32_t odd[] = {0, 1, 2, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x1DFFF};
  for (uint32_t type : {FilterDelta, FilterRgb, FilterAudio, FilterUpcase, FilterItanium, FilterE8}) {
    for (uint32_t p : odd) {
      Memory mm;
      for (size_t i = 0; i < kVmMemorySize; i += 3) mm.bytes[i] = 2;
      uint32_t regs[8] = {p, p, 0, kVmGlobalAddress, 0x1DFFF, 0, p, 0};
      runStandardFilter(type, mm.data(), regs);
      regs[4] = p;
      runStandardFilter(type, mm.data(), regs);
    }
  }
}

TEST(StandardFilters, ForwardAndInverseRoundTrip) {
  const std::vector<uint8_t> exe = someExecutable(300000);
  {  // x86 in blocks at changing file positions, including past 16 MB.
    for (uint32_t position : {0u, 12345u, 0xFFFFF0u, 0x3000000u}) {
      for (bool e9 : {false, true}) {
        std::vector<uint8_t> v(exe.begin(), exe.begin() + 0x20000);
        std::vector<uint8_t> c = codeLike(5000, position);
        v.insert(v.end(), c.begin(), c.end());
        std::vector<uint8_t> enc = v;
        x86Encode(enc.data(), uint32_t(enc.size()), position, e9);
        EXPECT_NE(enc, v);
        x86Decode(enc.data(), uint32_t(enc.size()), position, e9);
        EXPECT_EQ(enc, v) << position << " " << e9;
      }
    }
  }
  {  // Itanium bundles.
    std::vector<uint8_t> v = pseudoRandom(4096, 5);
    for (size_t i = 0; i < v.size(); i += 16) v[i] = uint8_t(0x10 + (i / 16) % 16);
    std::vector<uint8_t> enc = v;
    itaniumEncode(enc.data(), uint32_t(enc.size()), 77);
    EXPECT_NE(enc, v);
    itaniumDecode(enc.data(), uint32_t(enc.size()), 77);
    EXPECT_EQ(enc, v);
  }
  // The filters that write after the block, through the machine's routine.
  struct Case {
    StandardFilterType type;
    uint32_t r0, r1;
    uint32_t size;
  };
  const Case cases[] = {
      {FilterDelta, 1, 0, 1000}, {FilterDelta, 3, 0, 30000}, {FilterDelta, 7, 0, 5},
      {FilterDelta, 40, 0, 20},  {FilterRgb, 3 * 40 + 3, 0, 3 * 40 * 30}, {FilterRgb, 3 * 7 + 3, 1, 3 * 7 * 9 + 2},
      {FilterRgb, 3 * 7 + 3, 2, 3 * 7 * 9}, {FilterAudio, 1, 0, 10000}, {FilterAudio, 2, 0, 40001},
      {FilterAudio, 4, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    SCOPED_TRACE(c.r0);
    // Smooth data, as these filters expect, with noise.
    std::vector<uint8_t> v(c.size);
    uint32_t seed = c.size;
    for (uint32_t i = 0; i < c.size; i++) {
      seed = seed * 1664525u + 1013904223u;
      v[i] = uint8_t(i / 7 + (i % c.r0) * 40 + (seed >> 29));
    }
    std::vector<uint8_t> enc(c.size);
    if (c.type == FilterDelta) deltaEncode(v.data(), enc.data(), c.size, c.r0);
    else if (c.type == FilterRgb) rgbEncode(v.data(), enc.data(), c.size, c.r0 - 3, c.r1);
    else audioEncode(v.data(), enc.data(), c.size, c.r0);
    Memory m;
    std::memcpy(m.data(), enc.data(), c.size);
    uint32_t R[8] = {c.r0, c.r1, 0, kVmGlobalAddress, c.size, 0, 0, 0};
    runStandardFilter(c.type, m.data(), R);
    EXPECT_EQ(std::vector<uint8_t>(m.data() + c.size, m.data() + 2 * c.size), v);
  }
  {  // Upper case text.
    const char text[] = "Hello World, THIS is \x02 Text";
    std::vector<uint8_t> enc(2 * sizeof text);
    size_t n = upcaseEncode(reinterpret_cast<const uint8_t*>(text), sizeof text, enc.data());
    Memory m;
    std::memcpy(m.data(), enc.data(), n);
    uint32_t R[8] = {0, 0, 0, kVmGlobalAddress, uint32_t(n), 0, 0, 0};
    runStandardFilter(FilterUpcase, m.data(), R);
    EXPECT_EQ(std::memcmp(m.data() + n, text, sizeof text), 0);
  }
}

TEST(StandardFilters, RecognitionByLengthAndCrc) {
  FilterMachine vm;
  ASSERT_TRUE(vm.init());
  for (StandardFilterType type : {FilterE8, FilterE8E9, FilterDelta, FilterRgb, FilterAudio}) {
    SCOPED_TRACE(type);
    std::vector<uint8_t> code = standardProgramCode(type);
    ASSERT_FALSE(code.empty());
    EXPECT_EQ(recognizeStandardFilter(uint32_t(code.size()), code.data()), type);
    FilterProgram p;
    ASSERT_TRUE(vm.prepareProgram(code.data(), uint32_t(code.size()), p));
    ASSERT_EQ(p.instructionCount, 2u);
    EXPECT_EQ(p.instructions[0].opcode, OpStandard);
    EXPECT_EQ(p.instructions[0].op1.value, uint32_t(type));
    // With a bad check byte the same code is not recognised but does nothing.
    code[0] ^= 0x40;
    ASSERT_TRUE(vm.prepareProgram(code.data(), uint32_t(code.size()), p));
    ASSERT_EQ(p.instructionCount, 1u);
    EXPECT_EQ(p.instructions[0].opcode, OpRet);
  }
  std::vector<uint8_t> other = plainStandardProgram(FilterE8);
  EXPECT_EQ(recognizeStandardFilter(uint32_t(other.size()), other.data()), FilterNone);
}

// Runs code on a block in vm, interpreted or natively, with the registers a
// filter record sets.
void runIn(FilterMachine& vm, FilterProgram& p, const std::vector<uint8_t>& code, bool recognize,
           const std::vector<uint8_t>& block, uint32_t r0, uint32_t position, uint32_t r1) {
  EXPECT_TRUE(vm.prepareProgram(code.data(), uint32_t(code.size()), p, recognize));
  vm.setMemory(0, block.data(), uint32_t(block.size()));
  uint32_t size = uint32_t(block.size());
  p.initialRegisters[0] = r0;
  p.initialRegisters[1] = r1;
  p.initialRegisters[3] = kVmGlobalAddress;
  p.initialRegisters[4] = size;
  p.initialRegisters[6] = position;
  p.globalData.resize(kVmFixedGlobalSize);
  std::memcpy(p.globalData.data + kVmGlobalBlockLength, &size, 4);
  EXPECT_TRUE(vm.runProgram(p));
}

// Runs code on a block in a fresh machine, interpreted or natively.
std::vector<uint8_t> runOn(const std::vector<uint8_t>& code, bool recognize, const std::vector<uint8_t>& block,
                           uint32_t r0, uint32_t position, uint32_t r1 = 0) {
  FilterMachine vm;
  EXPECT_TRUE(vm.init());
  FilterProgram p;
  runIn(vm, p, code, recognize, block, r0, position, r1);
  return std::vector<uint8_t>(p.filteredData, p.filteredData + p.filteredSize);
}

TEST(StandardFilters, InterpretedProgramsAgreeWithNativeRoutines) {
  const std::vector<uint8_t> exe = someExecutable(0x60000);
  for (StandardFilterType type : {FilterE8, FilterE8E9}) {
    const std::vector<uint8_t>& code = standardProgramCode(type);
    // Blocks of real code at several file positions, a block at the size
    // limit, and blocks too small to touch.
    struct Block {
      size_t from, size;
      uint32_t position;
    };
    const Block blocks[] = {{0, 0x10000, 0},    {0x10000, 0x3BFFF, 0x10000}, {0x1000, 0x3C000, 5},
                            {0x20000, 4000, 0xFFFFF0}, {0, 4, 0}, {0, 3, 0}, {0, 0, 0}};
    for (const Block& b : blocks) {
      SCOPED_TRACE(b.size);
      std::vector<uint8_t> block(exe.begin() + b.from, exe.begin() + b.from + b.size);
      std::vector<uint8_t> native = runOn(code, true, block, 0, b.position);
      std::vector<uint8_t> interpreted = runOn(code, false, block, 0, b.position);
      EXPECT_TRUE(native == interpreted);
      if (b.size >= 0x10000 && b.size < 0x3C000) {
        EXPECT_NE(native, block);
      }
    }
  }
  const std::vector<uint8_t>& delta = standardProgramCode(FilterDelta);
  for (uint32_t channels : {1u, 2u, 3u, 4u, 13u}) {
    for (uint32_t size : {channels, 1000u, 0x1DFFFu}) {
      std::vector<uint8_t> block = pseudoRandom(size, channels);
      EXPECT_TRUE(runOn(delta, true, block, channels, 0) == runOn(delta, false, block, channels, 0))
          << channels << " " << size;
    }
  }
  // Pictures: smooth rows, so every branch of the predictor is taken, at
  // strides from one pixel to wider than the block, red at each offset,
  // blocks ending inside a pixel; strides that are no multiple of 3 (which
  // make channels read each other's bytes) take the general routine.
  const std::vector<uint8_t>& rgb = standardProgramCode(FilterRgb);
  struct Picture {
    uint32_t stride, red, size;
  };
  const Picture pictures[] = {{3, 0, 3},         {3, 1, 300},        {12, 2, 1000},
                              {120, 0, 120 * 40 + 7}, {3 * 640, 0, 0x1DFFF}, {600, 1, 500},
                              {4, 1, 1000},      {7, 2, 998},        {1, 0, 200}};
  for (const Picture& pic : pictures) {
    std::vector<uint8_t> block = pseudoRandom(pic.size, pic.stride);
    for (uint32_t i = 0; i < pic.size; i++) {
      if (i % 5) block[i] = uint8_t(block[i] % 16 + (i / pic.stride) * 3 + (i % pic.stride) / 9);
    }
    std::vector<uint8_t> native = runOn(rgb, true, block, pic.stride + 3, 0, pic.red);
    EXPECT_EQ(native.size(), block.size());
    EXPECT_TRUE(native == runOn(rgb, false, block, pic.stride + 3, 0, pic.red))
        << pic.stride << " " << pic.red << " " << pic.size;
  }
  // Sound: each channel a wave with noise, long enough for the weights to
  // move both ways and to their limits.
  const std::vector<uint8_t>& audio = standardProgramCode(FilterAudio);
  for (uint32_t channels : {1u, 2u, 4u, 7u}) {
    for (uint32_t size : {channels, 777u, 20000u}) {
      std::vector<uint8_t> block = pseudoRandom(size, size + channels);
      for (uint32_t i = 0; i < size; i++) {
        if (i % 3) block[i] = uint8_t(block[i] / 32 + int(60 * std::sin(i * 0.01 * (1 + i % channels))));
      }
      std::vector<uint8_t> native = runOn(audio, true, block, channels, 0);
      EXPECT_EQ(native.size(), block.size());
      EXPECT_TRUE(native == runOn(audio, false, block, channels, 0)) << channels << " " << size;
    }
  }
}

}  // namespace

namespace {

// The machine's memory below the global area after running code on a block
// (interpreted or natively): the output and every byte around it.
std::vector<uint8_t> memoryAfter(const std::vector<uint8_t>& code, bool recognize,
                                 const std::vector<uint8_t>& block, uint32_t r0, uint32_t r1) {
  FilterMachine vm;
  EXPECT_TRUE(vm.init());
  // Bytes that a stray write past the output would change.
  for (uint32_t i = 0; i < kVmGlobalAddress; i++) vm.memory[i] = uint8_t(i * 7 + 1);
  FilterProgram p;
  runIn(vm, p, code, recognize, block, r0, 0, r1);
  return std::vector<uint8_t>(vm.memory, vm.memory + kVmGlobalAddress);
}

TEST(StandardFilters, RowAndLaneRoutinesMatchTheInterpreterExactly) {
  // Pictures around the length of the stretches whose choice ranges are
  // worked out ahead (256 pixels): strides below, at and above it, several
  // rows, a single row, blocks ending inside a pixel.
  const std::vector<uint8_t>& rgb = standardProgramCode(FilterRgb);
  struct Picture {
    uint32_t stride, red, size;
  };
  const Picture pictures[] = {{6, 0, 6 * 50 + 1},    {765, 1, 765 * 5 + 2}, {768, 2, 768 * 4},
                              {771, 0, 771 * 3 + 1}, {1539, 1, 1539 * 3},   {2400, 0, 2000},
                              {300, 2, 301},         {9, 0, 9 * 300 + 2}};
  for (const Picture& pic : pictures) {
    std::vector<uint8_t> block = pseudoRandom(pic.size, pic.stride + pic.size);
    for (uint32_t i = 0; i < pic.size; i++) {
      if (i % 7) block[i] = uint8_t(block[i] % 8 + (i / pic.stride) * 5 + (i % pic.stride) / 4);
    }
    EXPECT_TRUE(memoryAfter(rgb, true, block, pic.stride + 3, pic.red) ==
                memoryAfter(rgb, false, block, pic.stride + 3, pic.red))
        << pic.stride << " " << pic.red << " " << pic.size;
  }
  // Sound with 2 to 8 channels side by side: blocks just below and at the
  // length where the lanes take over, blocks ending in a part frame (the
  // last frames written one by one), and long ones for the weights.
  const std::vector<uint8_t>& audio = standardProgramCode(FilterAudio);
  for (uint32_t channels = 2; channels <= 8; channels++) {
    for (uint32_t size : {64 * channels - 1, 64 * channels, 64 * channels + 1, 64 * channels + channels - 1,
                          5000 * channels + 3 % channels}) {
      std::vector<uint8_t> block = pseudoRandom(size, size * channels);
      for (uint32_t i = 0; i < size; i++) {
        if (i % 4) block[i] = uint8_t(block[i] / 16 + int(90 * std::sin(i * 0.002 * (1 + i % channels))));
      }
      EXPECT_TRUE(memoryAfter(audio, true, block, channels, 0) == memoryAfter(audio, false, block, channels, 0))
          << channels << " " << size;
    }
  }
}

}  // namespace
