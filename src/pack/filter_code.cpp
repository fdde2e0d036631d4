/*
 * Assembles filter-machine programs as a bit stream and finishes them into code. The constructor
 * writes the static-data prefix, and each op call adds one numbered instruction. finish pads a
 * copy of the bits and puts the XOR check byte at code[0]. forceFilterCrc flips chosen bits of
 * finished code so that its CRC-32 becomes a target value.
 */
#include "pack/filter_code.h"

#include "unpack/crc32.h"

void writeFilterNumber(BitWriter& out, uint32_t n) {
  if (n < 16) {
    out.put(0, 2);
    out.put(n, 4);
  } else if (n < 256) {
    out.put(1, 2);
    out.put(n, 8);
  } else if (n >= 0xFFFFFF00u) {
    out.put(1, 2);
    out.put(0, 4);
    out.put(n & 0xFF, 8);
  } else if (n < 0x10000) {
    out.put(2, 2);
    out.put(n, 16);
  } else {
    out.put(3, 2);
    out.put(n >> 16, 16);
    out.put(n & 0xFFFF, 16);
  }
}

FilterAssembler::FilterAssembler(const std::vector<uint8_t>& staticData) {
  if (staticData.empty()) {
    bits_.put(0, 1);
    return;
  }
  bits_.put(1, 1);
  writeFilterNumber(bits_, uint32_t(staticData.size() - 1));
  for (uint8_t b : staticData) bits_.put(b, 8);
}

void FilterAssembler::operand(const AsmOperand& a, bool byteMode) {
  switch (a.kind) {
    case OperandRegister:
      bits_.put(8 | (a.reg & 7), 4);
      break;
    case OperandMemReg:
      if (a.base == 0) {
        bits_.put(0x10 | (a.reg & 7), 6);  // 01 0 rrr
      } else {
        bits_.put(0x30 | (a.reg & 7), 7);  // 01 1 0 rrr
        writeFilterNumber(bits_, a.base);
      }
      break;
    case OperandMemAbsolute:
      bits_.put(7, 4);  // 01 1 1
      writeFilterNumber(bits_, a.base);
      break;
    default:  // immediate
      bits_.put(0, 2);
      if (byteMode) bits_.put(a.value & 0xFF, 8);
      else writeFilterNumber(bits_, a.value);
      break;
  }
}

void FilterAssembler::op(FilterOpcode opcode, AsmOperand a, AsmOperand b, bool byteMode) {
  uint32_t index = count_++;
  // opcode + 24 is at least 32, so a 6-bit code starts with 1 while the 4-bit codes start with 0.
  if (opcode < 8) bits_.put(opcode, 4);
  else bits_.put(uint32_t(opcode) + 24, 6);
  uint8_t props = kFilterOpcodeFlags[opcode];
  if (props & kOpByteMode) bits_.put(byteMode ? 1 : 0, 1);
  else byteMode = false;
  int operands = props & kOpOperandMask;
  if (operands >= 1 && a.kind == OperandImmediate && (props & (kOpJump | kOpCallRet))) {
    // Jump targets are sent relative to this instruction when near.
    int64_t d = int64_t(a.value) - int64_t(index);
    uint32_t v;
    if (d >= 0 && d <= 7) v = uint32_t(d);
    else if (d >= -8 && d <= -1) v = uint32_t(d + 16);
    else if (d >= 8 && d <= 127) v = uint32_t(d + 8);
    else if (d >= -128 && d <= -9) v = uint32_t(d + 264);
    else v = a.value + 256;
    a.value = v;
    operand(a, false);
    return;
  }
  if (operands >= 1) operand(a, byteMode);
  if (operands == 2) operand(b, byteMode);
}

void setFilterCheckByte(std::vector<uint8_t>& code) {
  uint8_t check = 0;
  // Afterwards the XOR of the whole code is zero. The code must be non-empty.
  for (size_t i = 1; i < code.size(); i++) check ^= code[i];
  code[0] = check;
}

std::vector<uint8_t> FilterAssembler::finish(uint32_t minSize) {
  // Padding a copy leaves the assembler's own bits unpadded.
  BitWriter copy = bits_;
  copy.alignToByte();
  std::vector<uint8_t> code(1, 0);
  code.insert(code.end(), copy.bytes().begin(), copy.bytes().end());
  if (code.size() < minSize) code.resize(minSize, 0);
  setFilterCheckByte(code);
  return code;
}

namespace {

uint32_t codeCrc(std::vector<uint8_t>& code) {
  setFilterCheckByte(code);
  return ~crc32Update(0xFFFFFFFFu, code.data(), code.size());
}

void flipBit(std::vector<uint8_t>& code, uint32_t bit) {
  code[1 + bit / 8] ^= uint8_t(0x80u >> (bit % 8));
}

}  // namespace

bool forceFilterCrc(std::vector<uint8_t>& code, const std::vector<uint32_t>& freeBits, uint32_t crc) {
  if (code.size() < 2) return false;
  for (uint32_t bit : freeBits) {
    if (1 + bit / 8 >= code.size()) return false;
  }
  // The CRC of the code with its check byte is affine in the code's bits:
  // crc(base ^ sum of chosen flips) = crc(base) ^ sum of each flip's effect.
  // Solve for the flips over GF(2) by elimination.
  const uint32_t baseCrc = codeCrc(code);
  struct Row {
    uint32_t effect;
    std::vector<uint8_t> flips;  // which free bits make up this row
  };
  std::vector<Row> rows;
  // Each effect includes the check byte's change, since codeCrc recomputes it.
  for (size_t k = 0; k < freeBits.size(); k++) {
    flipBit(code, freeBits[k]);
    Row r{codeCrc(code) ^ baseCrc, std::vector<uint8_t>(freeBits.size(), 0)};
    flipBit(code, freeBits[k]);
    r.flips[k] = 1;
    rows.push_back(r);
  }
  // basis[b]: a combination whose highest effect bit is b.
  std::vector<Row> basis(32);
  std::vector<bool> have(32, false);
  // A row that reduces to zero, such as one from a duplicate free bit, is dropped.
  for (Row& r : rows) {
    for (int bit = 31; bit >= 0 && r.effect != 0; bit--) {
      if (!(r.effect >> bit & 1)) continue;
      if (!have[bit]) {
        basis[bit] = r;
        have[bit] = true;
        break;
      }
      r.effect ^= basis[bit].effect;
      for (size_t k = 0; k < r.flips.size(); k++) r.flips[k] ^= basis[bit].flips[k];
    }
  }
  uint32_t want = baseCrc ^ crc;
  std::vector<uint8_t> chosen(freeBits.size(), 0);
  for (int bit = 31; bit >= 0; bit--) {
    if (!(want >> bit & 1)) continue;
    if (!have[bit]) {
      // The last undone flip left a stale check byte, and this restores it.
      codeCrc(code);
      return false;
    }
    want ^= basis[bit].effect;
    for (size_t k = 0; k < chosen.size(); k++) chosen[k] ^= basis[bit].flips[k];
  }
  for (size_t k = 0; k < chosen.size(); k++) {
    if (chosen[k]) flipBit(code, freeBits[k]);
  }
  return codeCrc(code) == crc;
}
