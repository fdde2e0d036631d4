// Writing code for the filter machine: an assembler for its instructions
// and the finishing of a program (check byte, and a CRC-32 chosen through
// bits the program never runs). The maker uses it to build the standard
// programs it puts into filter records; tests use it to write programs.
#pragma once
#include <cstdint>
#include <vector>

#include "pack/bit_writer.h"
#include "unpack/filter_machine.h"

struct AsmOperand {
  uint8_t kind = OperandNone;
  uint8_t reg = 0;
  uint32_t value = 0;
  uint32_t base = 0;
};

inline AsmOperand asmReg(int r) { return {OperandRegister, uint8_t(r), 0, 0}; }
inline AsmOperand asmImm(uint32_t v) { return {OperandImmediate, 0, v, 0}; }
// [Rr + base]; base 0 uses the short form.
inline AsmOperand asmMem(int r, uint32_t base = 0) { return {OperandMemReg, uint8_t(r), 0, base}; }
inline AsmOperand asmAbs(uint32_t address) { return {OperandMemAbsolute, 0, 0, address}; }

// The shortest encoding of a number for readFilterNumber.
void writeFilterNumber(BitWriter& out, uint32_t n);

class FilterAssembler {
 public:
  // Starts a program; static data, when given, goes in front of the code.
  explicit FilterAssembler(const std::vector<uint8_t>& staticData = {});

  // One instruction. The instructions are numbered from 0 in the order
  // written; a jump or call with an immediate operand takes the target's
  // number (a number at or past the end of the program ends the run).
  void op(FilterOpcode opcode, AsmOperand a = {}, AsmOperand b = {}, bool byteMode = false);
  void opByte(FilterOpcode opcode, AsmOperand a, AsmOperand b = {}) { op(opcode, a, b, true); }
  uint32_t count() const { return count_; }
  uint64_t bitCount() const { return bits_.bitCount(); }

  // The code: check byte, then the bits written, zero-padded to whole bytes
  // and to at least minSize bytes.
  std::vector<uint8_t> finish(uint32_t minSize = 0);

 private:
  BitWriter bits_;
  uint32_t count_ = 0;
  void operand(const AsmOperand& a, bool byteMode);
};

// Sets the XOR check byte (code[0]) of finished code.
void setFilterCheckByte(std::vector<uint8_t>& code);

// Changes bits of code (given as bit positions, 0 = the most significant bit
// of byte 1) so that the CRC-32 of the whole code, with its check byte
// recomputed, becomes crc. False when those bits cannot reach it.
bool forceFilterCrc(std::vector<uint8_t>& code, const std::vector<uint32_t>& freeBits, uint32_t crc);
