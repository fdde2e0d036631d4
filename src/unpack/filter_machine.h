// The filter machine: a small 32-bit virtual machine that runs the programs
// packed data may carry to transform a block of decoded bytes before it is
// written (undoing a transform the compressor applied to executable code or
// multimedia data). Programs whose code is one of the standard ones are
// recognised when the code is read and run natively (standard_filters.h).
//
// Pure buffer work: the machine owns its memory and a bit reader for code,
// nothing else. Every address a program uses is taken modulo the memory size,
// and every run is bounded by an instruction budget, so no program can reach
// outside the memory or run forever.
#pragma once
#include <cstddef>
#include <cstdint>

#include "unpack/bit_input.h"

constexpr uint32_t kVmMemorySize = 0x40000;
constexpr uint32_t kVmMemoryMask = kVmMemorySize - 1;
// A 32-bit access at the last address reads these bytes past the end.
constexpr uint32_t kVmMemorySlack = 4;
constexpr uint32_t kVmGlobalAddress = 0x3C000;
constexpr uint32_t kVmGlobalSize = 0x2000;
constexpr uint32_t kVmFixedGlobalSize = 64;
// Most data a program may keep for its next run, after the fixed fields.
constexpr uint32_t kVmKeptDataLimit = kVmGlobalSize - kVmFixedGlobalSize;  // 8,128
constexpr uint32_t kVmCodeLimit = 0x8000;
// The fuzz build ends programs sooner: a program that loops until the budget
// runs out takes the same path at any budget, and at the full one it cost
// a fuzz input a tenth of a second (at a million steps, still half of the
// LZ and PPMd targets' time went to such programs).
#ifndef VYL_VM_INSTRUCTION_BUDGET
#define VYL_VM_INSTRUCTION_BUDGET 25000000
#endif
constexpr int32_t kVmInstructionBudget = VYL_VM_INSTRUCTION_BUDGET;

// Offsets of the fixed fields in the global area.
constexpr uint32_t kVmGlobalBlockLength = 0x1C;  // before a run; output size after
constexpr uint32_t kVmGlobalOutputAddress = 0x20;
constexpr uint32_t kVmGlobalFilePosLow = 0x24;
constexpr uint32_t kVmGlobalFilePosHigh = 0x28;
constexpr uint32_t kVmGlobalExecCount = 0x2C;
constexpr uint32_t kVmGlobalKeepSize = 0x30;

constexpr uint32_t kVmFlagCarry = 1;
constexpr uint32_t kVmFlagZero = 2;
constexpr uint32_t kVmFlagSign = 0x80000000u;

enum FilterOpcode : uint8_t {
  OpMov, OpCmp, OpAdd, OpSub, OpJz, OpJnz, OpInc, OpDec, OpJmp, OpXor,
  OpAnd, OpOr, OpTest, OpJs, OpJns, OpJb, OpJbe, OpJa, OpJae, OpPush,
  OpPop, OpCall, OpRet, OpNot, OpShl, OpShr, OpSar, OpNeg, OpPusha, OpPopa,
  OpPushf, OpPopf, OpMovzx, OpMovsx, OpXchg, OpMul, OpDiv, OpAdc, OpSbb, OpPrint,
  OpStandard,  // runs a native standard filter; never decoded from code
  kFilterOpcodeCount
};

// Per-opcode properties as the code format stores them: bits 0-1 the operand
// count, 4 byte mode allowed, 8 jump, 0x10 call or return, 0x20 reads the
// flags, 0x40 sets them.
constexpr uint8_t kOpOperandMask = 3;
constexpr uint8_t kOpByteMode = 4;
constexpr uint8_t kOpJump = 8;
constexpr uint8_t kOpCallRet = 0x10;
extern const uint8_t kFilterOpcodeFlags[kFilterOpcodeCount];

enum FilterOperandKind : uint8_t {
  OperandNone,
  OperandRegister,     // R[reg]
  OperandImmediate,    // the operand's own value field
  OperandMemReg,       // memory[(R[reg] + base) & mask]
  OperandMemAbsolute,  // memory[base & mask]
};

struct FilterOperand {
  uint8_t kind = OperandNone;
  uint8_t reg = 0;
  uint32_t value = 0;  // immediates; a program may write to it
  uint32_t base = 0;   // displacement of memory operands
};

struct FilterInstruction {
  uint8_t opcode = OpRet;
  bool byteMode = false;
  FilterOperand op1;
  FilterOperand op2;
};

// A growable byte block owned by a program or record.
struct FilterBytes {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t capacity = 0;

  FilterBytes() = default;
  ~FilterBytes();
  FilterBytes(const FilterBytes&) = delete;
  FilterBytes& operator=(const FilterBytes&) = delete;
  // Sets the size (new bytes are zero); false when memory ran out.
  bool resize(uint32_t newSize);
  bool assign(const uint8_t* bytes, uint32_t count);
  void clear() { size = 0; }
};

struct FilterProgram {
  // The program's own instructions (definitions), or null when it runs the
  // instructions of another program (applications share their definition's).
  FilterInstruction* instructions = nullptr;
  uint32_t instructionCount = 0;
  uint32_t instructionCapacity = 0;
  FilterInstruction* shared = nullptr;
  uint32_t sharedCount = 0;
  FilterBytes globalData;
  FilterBytes staticData;
  uint32_t initialRegisters[7] = {};
  const uint8_t* filteredData = nullptr;
  uint32_t filteredSize = 0;

  FilterProgram() = default;
  ~FilterProgram();
  FilterProgram(const FilterProgram&) = delete;
  FilterProgram& operator=(const FilterProgram&) = delete;

  // Appends one instruction; null when memory ran out.
  FilterInstruction* append();
  void resetInstructions() { instructionCount = 0; }
  FilterInstruction* code() { return shared ? shared : instructions; }
  uint32_t codeCount() const { return shared ? sharedCount : instructionCount; }
};

// The variable-length numbers of filter code and filter records.
uint32_t readFilterNumber(BitInput& in);

class FilterMachine {
 public:
  FilterMachine() = default;
  ~FilterMachine();
  FilterMachine(const FilterMachine&) = delete;
  FilterMachine& operator=(const FilterMachine&) = delete;

  // Allocates the memory (zeroed) on first use; false when that failed.
  bool init();
  bool ready() const { return memory != nullptr && code.valid(); }

  // Decodes filter code into program's instructions. recognize = false skips
  // the recognition of standard programs, so that their code runs in the
  // interpreter (tests compare the two). False only when memory ran out.
  bool prepareProgram(const uint8_t* codeBytes, uint32_t size, FilterProgram& program,
                      bool recognize = true);
  // Copies bytes to address when it lies inside memory and they are not
  // already there; at most up to the end of memory.
  void setMemory(uint32_t address, const uint8_t* bytes, uint32_t size);
  // Runs a prepared program on the block at address 0 and sets its
  // filteredData/filteredSize and kept global data. False only when memory
  // ran out keeping the global data.
  bool runProgram(FilterProgram& program);
  // The instruction loop; false when the budget ran out.
  bool interpret(FilterInstruction* code, uint32_t count);

  uint8_t* memory = nullptr;  // kVmMemorySize + kVmMemorySlack bytes
  uint32_t R[8] = {};
  uint32_t flags = 0;

 private:
  BitInput code;
  void decodeOperand(FilterOperand& op, bool byteMode);
};
