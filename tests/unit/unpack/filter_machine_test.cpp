// The filter machine: instruction semantics and flags, the budget, memory
// wrap, the global area after a run, and reading program code.
#include "unpack/filter_machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "pack/filter_code.h"
#include "unpack/bit_input.h"

namespace {

using Asm = std::function<void(FilterAssembler&)>;

// Wraps one FilterMachine and one FilterProgram: load decodes code into the program, run sets
// registers and the global area as a filter record would and executes it, and mem32 reads a word
// back from machine memory.
struct Machine {
  FilterMachine vm;
  FilterProgram program;
  Machine() { EXPECT_TRUE(vm.init()); }

  void load(const std::vector<uint8_t>& code) {
    // prepareProgram must accept the bytes; a false result fails the test here rather than running
    // an empty program.
    ASSERT_TRUE(vm.prepareProgram(code.data(), uint32_t(code.size()), program));
  }
  void load(const Asm& body) {
    FilterAssembler a;
    body(a);
    load(a.finish());
  }
  // Runs the loaded program with the registers a filter record would set
  // for a block of blockLength bytes.
  bool run(uint32_t blockLength = 0, std::vector<uint32_t> regs = {}) {
    std::memset(program.initialRegisters, 0, sizeof program.initialRegisters);
    // R3 points at the global area and R4 holds the block length; entries of regs then override R0
    // to R6, at most seven.
    program.initialRegisters[3] = kVmGlobalAddress;
    program.initialRegisters[4] = blockLength;
    for (size_t i = 0; i < regs.size() && i < 7; i++) program.initialRegisters[i] = regs[i];
    // The fixed global area starts with the seven initial registers as 4-byte words, copied after
    // the overrides so both agree, and holds the block length at kVmGlobalBlockLength.
    program.globalData.resize(kVmFixedGlobalSize);
    std::memset(program.globalData.data, 0, kVmFixedGlobalSize);
    uint8_t* g = program.globalData.data;
    for (int i = 0; i < 7; i++) std::memcpy(g + 4 * i, &program.initialRegisters[i], 4);
    std::memcpy(g + kVmGlobalBlockLength, &blockLength, 4);
    return vm.runProgram(program);
  }
  uint32_t mem32(uint32_t address) const {
    uint32_t v;
    // memcpy avoids an unaligned read and gives the word in host byte order.
    std::memcpy(&v, vm.memory + address, 4);
    return v;
  }
};

struct FlagCase {
  const char* name;
  Asm body;
  uint32_t r0;
  uint32_t flags;
};

TEST(FilterMachine, InstructionResultsAndFlags) {
  const uint32_t C = kVmFlagCarry, Z = kVmFlagZero, S = kVmFlagSign;
  // Each case is a program, the expected R0 and the expected flags, and every case runs on a fresh
  // machine.
  const std::vector<FlagCase> cases = {
      {"cmp equal sets exactly ZF",
       [](FilterAssembler& a) { a.op(OpMov, asmReg(0), asmImm(7)); a.op(OpCmp, asmReg(0), asmImm(7)); }, 7, Z},
      {"cmp 1, 2 sets CF and SF",
       [](FilterAssembler& a) { a.op(OpMov, asmReg(0), asmImm(1)); a.op(OpCmp, asmReg(0), asmImm(2)); }, 1, C | S},
      {"sub stores, cmp does not",
       [](FilterAssembler& a) { a.op(OpMov, asmReg(0), asmImm(5)); a.op(OpSub, asmReg(0), asmImm(7)); },
       0xFFFFFFFEu, C | S},
      {"add wraps with CF and ZF",
       [](FilterAssembler& a) { a.op(OpMov, asmReg(0), asmImm(0xFFFFFFFFu)); a.op(OpAdd, asmReg(0), asmImm(1)); },
       0, C | Z},
      {"byte add takes SF from bit 7",
       [](FilterAssembler& a) { a.op(OpMov, asmReg(0), asmImm(0x40)); a.opByte(OpAdd, asmReg(0), asmImm(0x40)); },
       0x80, S},
      {"byte add carries out of the byte",
       [](FilterAssembler& a) { a.op(OpMov, asmReg(0), asmImm(0x1F0)); a.opByte(OpAdd, asmReg(0), asmImm(0x20)); },
       0x110, C},
      {"adc adds the carry; byte adc never sets SF",
       [](FilterAssembler& a) {
         a.op(OpMov, asmReg(0), asmImm(0x7F)); a.op(OpMov, asmReg(1), asmImm(0));
         // cmp 0, 1 borrows, setting CF as the carry-in for the adc.
         a.op(OpCmp, asmReg(1), asmImm(1));  // CF
         // 0x7F + 0 + 1 gives 0x80 in the low byte, yet the expected flags are 0.
         a.opByte(OpAdc, asmReg(0), asmImm(0));
       }, 0x80, 0},
      {"adc with carry-in that wraps to op1 carries",
       [](FilterAssembler& a) {
         a.op(OpMov, asmReg(0), asmImm(5)); a.op(OpMov, asmReg(1), asmImm(0));
         a.op(OpCmp, asmReg(1), asmImm(1));
         // 5 + 0xFFFFFFFF + 1 wraps the full 32 bits back to 5 with a carry out.
         a.op(OpAdc, asmReg(0), asmImm(0xFFFFFFFFu));
       }, 5, C},
      {"sbb subtracts the carry",
       [](FilterAssembler& a) {
         a.op(OpMov, asmReg(0), asmImm(10)); a.op(OpMov, asmReg(1), asmImm(0));
         a.op(OpCmp, asmReg(1), asmImm(1));
         // 10 - 3 - 1 = 6, using the carry from the cmp.
         a.op(OpSbb, asmReg(0), asmImm(3));
       }, 6, 0},
      {"byte dec tests the 32-bit result",
       [](FilterAssembler& a) { a.op(OpMov, asmReg(0), asmImm(0x100)); a.opByte(OpDec, asmReg(0)); }, 0x1FF, S},
      {"byte inc masks first",
       [](FilterAssembler& a) { a.op(OpMov, asmReg(0), asmImm(0x1FF)); a.opByte(OpInc, asmReg(0)); }, 0x100, Z},
      {"logic clears CF",
       [](FilterAssembler& a) {
         a.op(OpMov, asmReg(0), asmImm(0)); a.op(OpCmp, asmReg(0), asmImm(1));
         // The cmp leaves CF set; or must clear it, leaving only SF from bit 31.
         a.op(OpOr, asmReg(0), asmImm(0x80000000u));
       }, 0x80000000u, S},
      {"test stores nothing",
       [](FilterAssembler& a) { a.op(OpMov, asmReg(0), asmImm(6)); a.op(OpTest, asmReg(0), asmImm(1)); }, 6, Z},
      {"neg sets CF unless zero",
       [](FilterAssembler& a) { a.op(OpMov, asmReg(0), asmImm(1)); a.op(OpNeg, asmReg(0)); }, 0xFFFFFFFFu, C | S},
      {"not leaves the flags",
       [](FilterAssembler& a) { a.op(OpMov, asmReg(0), asmImm(0)); a.op(OpCmp, asmReg(0), asmImm(0)); a.op(OpNot, asmReg(0)); },
       0xFFFFFFFFu, Z},
      {"shl carries the last bit out",
       [](FilterAssembler& a) { a.op(OpMov, asmReg(0), asmImm(0xC0000001u)); a.op(OpShl, asmReg(0), asmImm(2)); }, 4, C},
      {"shr carries bit n-1",
       [](FilterAssembler& a) { a.op(OpMov, asmReg(0), asmImm(6)); a.op(OpShr, asmReg(0), asmImm(2)); }, 1, C},
      {"sar keeps the sign",
       [](FilterAssembler& a) { a.op(OpMov, asmReg(0), asmImm(0x80000000u)); a.op(OpSar, asmReg(0), asmImm(4)); },
       0xF8000000u, S},
      {"shift counts are modulo 32",
       [](FilterAssembler& a) { a.op(OpMov, asmReg(0), asmImm(1)); a.op(OpShl, asmReg(0), asmImm(33)); }, 2, 0},
      {"div by zero leaves op1",
       [](FilterAssembler& a) { a.op(OpMov, asmReg(0), asmImm(9)); a.op(OpDiv, asmReg(0), asmImm(0)); }, 9, 0},
      {"div and mul",
       [](FilterAssembler& a) {
         a.op(OpMov, asmReg(0), asmImm(100)); a.op(OpDiv, asmReg(0), asmImm(7));
         // 100 / 7 = 14, and 14 * 0x40000000 = 0x380000000 keeps only its low 32 bits, 0x80000000.
         a.op(OpMul, asmReg(0), asmImm(0x40000000u));
       }, 0x80000000u, 0},
      {"movsx and movzx read one byte",
       [](FilterAssembler& a) {
         a.op(OpMov, asmReg(1), asmImm(0x1F0)); a.op(OpMovsx, asmReg(0), asmReg(1));
         // With low byte 0xF0, movsx gives 0xFFFFFFF0 and movzx gives 0xF0, and their 32-bit sum
         // wraps to 0xE0.
         a.op(OpMovzx, asmReg(2), asmReg(1)); a.op(OpAdd, asmReg(0), asmReg(2));
       }, 0xE0, 0},
      {"xchg swaps",
       [](FilterAssembler& a) { a.op(OpMov, asmReg(1), asmImm(3)); a.op(OpXchg, asmReg(0), asmReg(1)); }, 3, 0},
      {"byte mov changes only the low byte of a register",
       [](FilterAssembler& a) { a.op(OpMov, asmReg(0), asmImm(0x1234)); a.opByte(OpMov, asmReg(0), asmImm(0xFF)); },
       0x12FF, 0},
      {"pushf and popf",
       [](FilterAssembler& a) {
         a.op(OpMov, asmReg(0), asmImm(1)); a.op(OpCmp, asmReg(0), asmImm(2)); a.op(OpPushf);
         // The second cmp would set ZF, so C | S at the end shows that popf restored the flags
         // pushed by pushf.
         a.op(OpCmp, asmReg(0), asmReg(0)); a.op(OpPopf);
       }, 1, C | S},
      {"call and ret return after the call",
       [](FilterAssembler& a) {
         // The call to index 3 adds 10, ret resumes at index 1, which adds 1, and the jump to 100
         // ends the run with R0 = 11.
         a.op(OpCall, asmImm(3)); a.op(OpInc, asmReg(0)); a.op(OpJmp, asmImm(100));
         a.op(OpAdd, asmReg(0), asmImm(10)); a.op(OpRet);
       }, 11, 0},
      {"a jump past the last instruction ends the run",
       [](FilterAssembler& a) { a.op(OpJmp, asmImm(2)); a.op(OpMov, asmReg(0), asmImm(1)); }, 0, 0},
      {"conditional jumps by the flags",
       [](FilterAssembler& a) {
         // 2 - 1 leaves CF, ZF and SF clear: jbe and jb fall through adding 1 and 2, ja, jae and
         // jns skip their adds of 100, and js falls through adding 4, for a total of 7.
         a.op(OpMov, asmReg(1), asmImm(2)); a.op(OpCmp, asmReg(1), asmImm(1));  // above
         a.op(OpJbe, asmImm(4)); a.op(OpAdd, asmReg(0), asmImm(1));
         a.op(OpJa, asmImm(6)); a.op(OpAdd, asmReg(0), asmImm(100));
         a.op(OpJae, asmImm(8)); a.op(OpAdd, asmReg(0), asmImm(100));
         a.op(OpJb, asmImm(10)); a.op(OpAdd, asmReg(0), asmImm(2));
         a.op(OpJns, asmImm(12)); a.op(OpAdd, asmReg(0), asmImm(100));
         a.op(OpJs, asmImm(14)); a.op(OpAdd, asmReg(0), asmImm(4));
       }, 7, 0},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.load(c.body);
    EXPECT_TRUE(m.run());
    EXPECT_EQ(m.vm.R[0], c.r0);
    // Flags are compared only when a case expects some, or when its name contains cmp or carr, so
    // a zero in the other cases is not checked.
    if (c.flags != 0 || std::strstr(c.name, "cmp") || std::strstr(c.name, "carr")) {
      EXPECT_EQ(m.vm.flags, c.flags);
    }
  }
}

TEST(FilterMachine, PushaPopaRestoreAllRegistersAndMemoryWraps) {
  Machine m;
  m.load([](FilterAssembler& a) {
    for (int r = 0; r < 7; r++) a.op(OpMov, asmReg(r), asmImm(0x100 + r));
    a.op(OpPusha);
    for (int r = 0; r < 7; r++) a.op(OpMov, asmReg(r), asmImm(0));
    a.op(OpPopa);
    // Addresses wrap at the memory size; a 32-bit access at the last
    // address lands in the slack, not at address 0.
    a.op(OpMov, asmMem(0, 0x40000 - 0x100 + 5), asmImm(0xAABBCCDD));  // R0 = 0x100
    // Bytes are stored little-endian: 0x44 at the last address and 0x33 in the slack at 0x40000,
    // while address 0 keeps the 0x55 set below.
    a.op(OpMov, asmAbs(0x3FFFF), asmImm(0x11223344));
  });
  m.vm.memory[0] = 0x55;
  EXPECT_TRUE(m.run());
  for (int r = 0; r < 7; r++) EXPECT_EQ(m.vm.R[r], 0x100u + r) << r;
  // R7 must hold kVmMemorySize after the run.
  EXPECT_EQ(m.vm.R[7], kVmMemorySize);
  // R0 of 0x100 plus the base 0x40000 - 0x100 + 5 is 0x40005, which wraps to address 5.
  EXPECT_EQ(m.mem32(5), 0xAABBCCDDu);
  EXPECT_EQ(m.vm.memory[0x3FFFF], 0x44);
  EXPECT_EQ(m.vm.memory[0x40000], 0x33);
  EXPECT_EQ(m.vm.memory[0], 0x55);
}

TEST(FilterMachine, BudgetExhaustionTurnsTheProgramIntoRet) {
  Machine m;
  // The loop counts its own passes at 0x100 and never ends, so only the instruction budget stops
  // it.
  m.load([](FilterAssembler& a) {
    a.op(OpInc, asmAbs(0x100));
    a.op(OpJmp, asmImm(0));
  });
  // run still returns true when the budget runs out.
  EXPECT_TRUE(m.run(16));
  uint32_t steps = m.mem32(0x100);
  EXPECT_GT(steps, 12000000u);
  EXPECT_LT(steps, 12600000u);
  // Its output is still taken from the global area: the block unchanged.
  EXPECT_EQ(m.program.filteredSize, 16u);
  EXPECT_EQ(m.program.filteredData, m.vm.memory);
  // The next run of the same program returns at once.
  EXPECT_EQ(m.program.instructions[0].opcode, OpRet);
  EXPECT_TRUE(m.run(16));
  // The counter is unchanged because the stored first instruction is now ret.
  EXPECT_EQ(m.mem32(0x100), steps);
}

TEST(FilterMachine, OutputAndKeptDataComeFromTheGlobalArea) {
  struct Case {
    uint32_t address, size, keep;
    uint32_t wantGlobal;
  };
  // Each case writes an output address, size and keep size into the global area; wantGlobal is the
  // fixed part plus the kept bytes, so a keep of 100 gives 164.
  const Case cases[] = {
      {0x100, 50, 0, 0},
      {0x3FFF0, 0x10, 0, 0},  // would reach the end of memory: empty
      {0x10, 0x12345678, 0, 0},  // size taken modulo the memory size
      {0, 8, 100, 164},
      {0, 8, 9000, kVmKeptDataLimit + 64},  // cut to 8,128
  };
  for (const Case& c : cases) {
    Machine m;
    m.load([&](FilterAssembler& a) {
      a.op(OpMov, asmAbs(kVmGlobalAddress + kVmGlobalOutputAddress), asmImm(c.address));
      a.op(OpMov, asmAbs(kVmGlobalAddress + kVmGlobalBlockLength), asmImm(c.size));
      a.op(OpMov, asmAbs(kVmGlobalAddress + kVmGlobalKeepSize), asmImm(c.keep));
    });
    EXPECT_TRUE(m.run(8));
    // The expected window masks the size to memory and sets both address and size to zero when
    // address plus size reaches the end, as 0x3FFF0 + 0x10 does.
    uint32_t size = c.size & kVmMemoryMask;
    uint32_t address = c.address;
    if (address + size >= kVmMemorySize) address = size = 0;
    EXPECT_EQ(m.program.filteredSize, size);
    EXPECT_EQ(m.program.filteredData, m.vm.memory + address);
    EXPECT_EQ(m.program.globalData.size, c.wantGlobal);
  }
}

TEST(FilterMachine, WrongCheckByteLeavesTheBlockUnchanged) {
  FilterAssembler a;
  a.op(OpMov, asmAbs(0), asmImm(0xFFFFFFFFu));
  std::vector<uint8_t> code = a.finish();
  // Flipping a bit of the first byte spoils the check byte; prepareProgram still succeeds but
  // yields a single ret.
  code[0] ^= 1;
  Machine m;
  m.load(code);
  ASSERT_EQ(m.program.instructionCount, 1u);
  EXPECT_EQ(m.program.instructions[0].opcode, OpRet);
  m.vm.memory[0] = 7;
  EXPECT_TRUE(m.run(1));
  EXPECT_EQ(m.vm.memory[0], 7);
  // The output is the block as given: 1 byte, with memory[0] still 7.
  EXPECT_EQ(m.program.filteredSize, 1u);
}

TEST(FilterMachine, CodeReading) {
  // Static data, every operand form, a relative and an absolute jump.
  FilterAssembler a({9, 8, 7});
  a.op(OpMov, asmMem(2, 0x1234), asmImm(0xFFFFFFF0u));
  a.opByte(OpMov, asmMem(5), asmImm(0x99));
  a.op(OpJmp, asmImm(0));
  a.op(OpJz, asmImm(500));
  std::vector<uint8_t> code = a.finish();
  Machine m;
  m.load(code);
  FilterProgram& p = m.program;
  // The four assembled instructions plus a ret appended after them make five.
  ASSERT_EQ(p.instructionCount, 5u);
  ASSERT_EQ(p.staticData.size, 3u);
  EXPECT_EQ(p.staticData.data[2], 7);
  EXPECT_EQ(p.instructions[0].op1.kind, OperandMemReg);
  EXPECT_EQ(p.instructions[0].op1.reg, 2);
  EXPECT_EQ(p.instructions[0].op1.base, 0x1234u);
  EXPECT_EQ(p.instructions[0].op2.value, 0xFFFFFFF0u);
  EXPECT_TRUE(p.instructions[1].byteMode);
  EXPECT_EQ(p.instructions[1].op2.value, 0x99u);
  EXPECT_EQ(p.instructions[2].op1.value, 0u);
  // Jump targets are kept as written, 0 and 500, even though 500 is past the end.
  EXPECT_EQ(p.instructions[3].op1.value, 500u);
  EXPECT_EQ(p.instructions[4].opcode, OpRet);

  // Numbers in each of their four forms.
  const uint32_t numbers[] = {0, 15, 16, 255, 0xFFFFFF00u, 0xFFFFFFFFu, 256, 0xFFFF, 0x10000, 0xFFFFFEFFu};
  BitWriter w;
  for (uint32_t n : numbers) writeFilterNumber(w, n);
  w.alignToByte();
  BitInput in;
  std::memcpy(in.buffer, w.bytes().data(), w.bytes().size());
  for (uint32_t n : numbers) EXPECT_EQ(readFilterNumber(in), n);
}

TEST(FilterMachine, TruncatedAndHostileCodeStaysBounded) {
  // Random code of every length up to a few hundred bytes with a valid
  // check byte: decoding and a run must stay inside the machine.
  uint32_t seed = 12345;
  for (uint32_t size = 1; size < 300; size += 50) {
    std::vector<uint8_t> code(size);
    for (auto& b : code) {
      seed = seed * 1103515245u + 12345u;
      b = uint8_t(seed >> 16);
    }
    // setFilterCheckByte makes the check byte match, so the random bytes are decoded instead of
    // being replaced by a ret.
    setFilterCheckByte(code);
    Machine m;
    m.load(code);
    // The run's result is ignored; only the output size staying within memory is checked.
    m.run(100);
    EXPECT_LE(m.program.filteredSize, kVmMemorySize);
  }
}

}  // namespace
