#include "pack/standard_programs.h"

#include "pack/filter_code.h"

namespace {

// The length and CRC-32 by which readers recognise each standard program.
struct Identity {
  uint32_t length;
  uint32_t crc;
};

Identity identityOf(StandardFilterType type) {
  switch (type) {
    case FilterE8: return {53, 0xAD576887u};
    case FilterE8E9: return {57, 0x3CD7E57Eu};
    case FilterDelta: return {29, 0x0E06077Du};
    default: return {0, 0};
  }
}

// A jump target past every instruction of a program of this size (the
// shortest such target from instruction index, so it encodes in few bits).
uint32_t endFrom(uint32_t index) { return index + 127; }

// Registers on entry: R3 = global area, R4 = block size, R6 = file
// position, R0..R2 = 0 (the maker's records set no register for x86 code).
// The block is changed in place; output size and address stay as the record
// set them.
void writeX86Program(FilterAssembler& a, bool alsoE9) {
  const uint32_t loop = 4;
  // Nothing unless 4 <= size < 0x3C000; R4 becomes the last index examined.
  a.op(OpCmp, asmReg(4), asmReg(3));            // 0
  a.op(OpJae, asmImm(endFrom(1)));              // 1
  a.op(OpSub, asmReg(4), asmImm(4));            // 2
  a.op(OpJb, asmImm(endFrom(3)));               // 3
  a.op(OpCmp, asmReg(0), asmReg(4));            // 4: loop, R0 = i
  a.op(OpJae, asmImm(endFrom(5)));              // 5
  a.op(OpMovzx, asmReg(1), asmMem(0));          // 6
  a.op(OpInc, asmReg(0));                       // 7
  uint32_t e9 = alsoE9 ? 1 : 0;
  if (alsoE9) a.op(OpAnd, asmReg(1), asmImm(0xFE));  // 0xE9 as 0xE8
  a.op(OpCmp, asmReg(1), asmImm(0xE8));         // 8
  a.op(OpJnz, asmImm(loop));                    // 9
  a.op(OpMov, asmReg(2), asmMem(0));            // 10: a
  a.op(OpMov, asmReg(1), asmReg(0));            // 11
  a.op(OpAdd, asmReg(1), asmReg(6));            // 12: offset = i + position
  a.op(OpTest, asmReg(2), asmReg(2));           // 13
  a.op(OpJs, asmImm(19 + e9));                  // 14
  a.op(OpShr, asmReg(2), asmImm(24));           // 15: 0 <= a < 0x1000000:
  a.op(OpJnz, asmImm(22 + e9));                 // 16
  a.op(OpSub, asmMem(0), asmReg(1));            // 17:   a - offset
  a.op(OpJmp, asmImm(22 + e9));                 // 18
  a.op(OpAdd, asmReg(1), asmReg(2));            // 19: a < 0, a + offset >= 0:
  a.op(OpJs, asmImm(22 + e9));                  // 20
  a.opByte(OpAdd, asmMem(0, 3), asmImm(1));     // 21:   a + 0x1000000
  a.op(OpAdd, asmReg(0), asmImm(4));            // 22
  a.op(OpJmp, asmImm(loop));                    // 23
}

// One arrangement of the delta program; the arrangements differ only in
// register roles, instruction order and equivalent forms, which gives the
// CRC search more codes to choose from. freeBits receives bits that may
// take either value without changing what the program does.
//
// Registers on entry: R0 = channels, R3 = global area, R4 = size, R1 = R2 = 0.
// The output goes right below the global area (the native routine puts it
// right after the block; only its bytes count). For the maker's blocks
// (1 <= channels <= size < 0x1E000) the result is the native one.
void writeDeltaProgram(FilterAssembler& a, uint32_t variant, std::vector<uint32_t>& freeBits) {
  auto pick = [&](uint32_t n) {
    uint32_t v = variant % n;
    variant /= n;
    return v;
  };
  const int src = pick(2) ? 2 : 1;
  const int zero = src == 1 ? 2 : 1;
  const bool prevIsStack = pick(2) != 0;  // R7 keeps its high bits: ret still ends
  const int prev = prevIsStack ? 7 : zero;
  int others[3];
  int n = 0;
  for (int r : {zero, 5, 6}) {
    if (r != prev) others[n++] = r;
  }
  uint32_t pair = pick(n == 3 ? 6 : 2);
  int base, out;
  if (n == 3) {
    base = others[pair / 2];
    int rest[2], m = 0;
    for (int k = 0; k < 3; k++) {
      if (k != int(pair / 2)) rest[m++] = others[k];
    }
    out = rest[pair % 2];
  } else {
    base = others[pair];
    out = others[1 - pair];
  }
  const uint32_t resetForm = prevIsStack ? 0 : pick(3);
  const uint32_t incAt = pick(3);
  const uint32_t outerOrder = pick(5);
  const bool innerSwap = pick(2) != 0;
  const bool outerSwap = pick(2) != 0;

  auto resetPrev = [&]() {
    if (prevIsStack || resetForm == 2) {
      a.opByte(OpMov, asmReg(prev), asmReg(3));  // low byte of 0x3C000 is 0
    } else {
      freeBits.push_back(uint32_t(a.bitCount()) + 4);  // byte mode or not: 0 either way
      a.op(OpSub, asmReg(prev), asmReg(prev), resetForm == 1);
    }
  };
  a.op(OpMov, asmReg(base), asmReg(3));
  a.op(OpSub, asmReg(base), asmReg(4));
  a.op(OpMov, asmMem(3, 0x20), asmReg(base));  // output address
  const uint32_t outer = a.count();
  // Outer loop head: set the channel's first output position, clear prev,
  // maybe step the channel (then the position was taken first).
  const bool incFirst = outerOrder >= 2;
  switch (outerOrder) {
    case 0: a.op(OpMov, asmReg(out), asmReg(base)); resetPrev(); break;
    case 1: resetPrev(); a.op(OpMov, asmReg(out), asmReg(base)); break;
    case 2: a.op(OpMov, asmReg(out), asmReg(base)); a.op(OpInc, asmReg(base)); resetPrev(); break;
    case 3: a.op(OpMov, asmReg(out), asmReg(base)); resetPrev(); a.op(OpInc, asmReg(base)); break;
    default: resetPrev(); a.op(OpMov, asmReg(out), asmReg(base)); a.op(OpInc, asmReg(base)); break;
  }
  const uint32_t inner = a.count();
  // The low byte of prev is all that is ever used, so a 32-bit subtraction
  // does as well as a byte one.
  freeBits.push_back(uint32_t(a.bitCount()) + 4);
  a.op(OpSub, asmReg(prev), asmMem(src), true);
  if (incAt == 0) a.op(OpInc, asmReg(src));
  a.opByte(OpMov, asmMem(out), asmReg(prev));
  if (incAt == 1) a.op(OpInc, asmReg(src));
  a.op(OpAdd, asmReg(out), asmReg(0));
  if (incAt == 2) a.op(OpInc, asmReg(src));
  if (innerSwap) {
    a.op(OpCmp, asmReg(3), asmReg(out));
    a.op(OpJa, asmImm(inner));
  } else {
    a.op(OpCmp, asmReg(out), asmReg(3));
    a.op(OpJb, asmImm(inner));
  }
  if (!incFirst) a.op(OpInc, asmReg(base));
  // Every channel owns a byte, so the input is used up exactly when the
  // last channel is done.
  if (outerSwap) a.op(OpCmp, asmReg(4), asmReg(src));
  else a.op(OpCmp, asmReg(src), asmReg(4));
  a.op(OpJnz, asmImm(outer));
  a.op(OpRet);
}

// Pads code to the recognised length and fixes its CRC through the bits
// after the final jump or return, which never run. Empty when it does not fit.
std::vector<uint8_t> fitProgram(const FilterAssembler& a, Identity id,
                                std::vector<uint32_t> freeBits) {
  FilterAssembler copy = a;
  std::vector<uint8_t> code = copy.finish(id.length);
  if (code.size() != id.length) return {};
  for (uint32_t bit = uint32_t(a.bitCount()); bit < (id.length - 1) * 8; bit++) {
    freeBits.push_back(bit);
  }
  if (!forceFilterCrc(code, freeBits, id.crc)) return {};
  return code;
}

std::vector<uint8_t> buildProgram(StandardFilterType type) {
  Identity id = identityOf(type);
  if (type == FilterE8 || type == FilterE8E9) {
    FilterAssembler a;
    writeX86Program(a, type == FilterE8E9);
    return fitProgram(a, id, {});
  }
  if (type == FilterDelta) {
    for (uint32_t variant = 0; variant < 2 * 2 * 6 * 3 * 3 * 5 * 2 * 2; variant++) {
      FilterAssembler a;
      std::vector<uint32_t> freeBits;
      writeDeltaProgram(a, variant, freeBits);
      std::vector<uint8_t> code = fitProgram(a, id, freeBits);
      if (!code.empty()) return code;
    }
  }
  return {};
}

}  // namespace

const std::vector<uint8_t>& standardProgramCode(StandardFilterType type) {
  static std::vector<uint8_t> cache[8];
  static bool built[8] = {};
  uint32_t t = uint32_t(type) & 7;
  if (!built[t]) {
    cache[t] = buildProgram(type);
    built[t] = true;
  }
  return cache[t];
}

std::vector<uint8_t> plainStandardProgram(StandardFilterType type) {
  FilterAssembler a;
  std::vector<uint32_t> freeBits;
  if (type == FilterE8 || type == FilterE8E9) writeX86Program(a, type == FilterE8E9);
  else if (type == FilterDelta) writeDeltaProgram(a, 0, freeBits);
  else return {};
  return a.finish();
}
