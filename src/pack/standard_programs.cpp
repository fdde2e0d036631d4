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
    case FilterRgb: return {149, 0x1C2C5DC8u};
    case FilterAudio: return {216, 0xBC85E701u};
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

// Instruction numbers of a program's labels: the first writing records
// them, the second uses them for the jumps.
struct Labels {
  uint32_t at[24] = {};
  void here(const FilterAssembler& a, int label) { at[label] = a.count(); }
  AsmOperand operator[](int label) const { return asmImm(at[label]); }
};

// |R[r]| as a signed 32-bit value.
void writeAbs(FilterAssembler& a, int r) {
  a.op(OpTest, asmReg(r), asmReg(r));
  a.op(OpJns, asmImm(a.count() + 2));
  a.op(OpNeg, asmReg(r));
}

// Registers on entry: R0 = stride + 3, R1 = offset of the first red byte,
// R3 = global area, R4 = block size. The output goes right after the block,
// as the native routine puts it. For the maker's blocks (3 <= size <
// 0x1E000, a stride that is a multiple of 3, red offset 0..2) the result is
// the native one.
//
// Stack while it runs: [R7] the output position where the current channel
// starts, [R7+4] size + 3, [R7+8] 2 * size, [R7+12] stride, [R7+16] red
// offset. In the pixel loop R0 is the output position, R5 the position one
// row up, R1 the input position, R2 the previous byte of the channel.
void writeRgbProgram(FilterAssembler& a, Labels& l) {
  enum { Channel, Pixel, Left, NotLeft, Store, Green, End };
  a.op(OpMov, asmMem(3, 0x20), asmReg(4));  // output address = size
  a.op(OpSub, asmReg(0), asmImm(3));
  a.op(OpPush, asmReg(1));
  a.op(OpPush, asmReg(0));
  a.op(OpMov, asmReg(3), asmReg(4));
  a.op(OpAdd, asmReg(3), asmReg(4));
  a.op(OpPush, asmReg(3));
  a.op(OpAdd, asmReg(4), asmImm(3));
  a.op(OpPush, asmReg(4));
  a.op(OpSub, asmReg(4), asmImm(3));
  a.op(OpPush, asmReg(4));
  a.op(OpSub, asmReg(1), asmReg(1));
  l.here(a, Channel);
  a.op(OpMov, asmReg(0), asmMem(7));
  a.op(OpMov, asmReg(5), asmReg(0));
  a.op(OpSub, asmReg(5), asmMem(7, 12));
  a.op(OpSub, asmReg(2), asmReg(2));
  l.here(a, Pixel);
  a.op(OpMov, asmReg(6), asmReg(2));
  a.op(OpCmp, asmReg(5), asmMem(7, 4));  // the row above starts at byte 3?
  a.op(OpJs, l[Store]);
  a.op(OpMovzx, asmReg(3), asmMem(5));                // upper
  a.op(OpMovzx, asmReg(4), asmMem(5, 0xFFFFFFFDu));  // upper left
  a.op(OpSub, asmReg(6), asmReg(4));  // prev - upper left
  a.op(OpSub, asmReg(3), asmReg(4));  // upper - upper left
  a.op(OpMov, asmReg(4), asmReg(3));
  a.op(OpAdd, asmReg(4), asmReg(6));
  writeAbs(a, 3);  // distance of the guess to prev
  writeAbs(a, 6);  // to upper
  writeAbs(a, 4);  // to upper left
  a.op(OpCmp, asmReg(3), asmReg(6));
  a.op(OpJa, l[NotLeft]);
  a.op(OpCmp, asmReg(3), asmReg(4));
  a.op(OpJa, l[NotLeft]);
  l.here(a, Left);
  a.op(OpMov, asmReg(6), asmReg(2));
  a.op(OpJmp, l[Store]);
  l.here(a, NotLeft);
  a.op(OpCmp, asmReg(6), asmReg(4));
  a.op(OpMovzx, asmReg(6), asmMem(5));  // flags stay
  a.op(OpJbe, l[Store]);
  a.op(OpMovzx, asmReg(6), asmMem(5, 0xFFFFFFFDu));
  l.here(a, Store);
  a.op(OpMovzx, asmReg(3), asmMem(1));
  a.op(OpInc, asmReg(1));
  a.op(OpSub, asmReg(6), asmReg(3));
  a.opByte(OpMov, asmMem(0), asmReg(6));
  a.op(OpMovzx, asmReg(2), asmMem(0));
  a.op(OpAdd, asmReg(0), asmImm(3));
  a.op(OpAdd, asmReg(5), asmImm(3));
  a.op(OpCmp, asmReg(0), asmMem(7, 8));
  a.op(OpJb, l[Pixel]);
  a.op(OpInc, asmMem(7));
  a.op(OpCmp, asmMem(7), asmMem(7, 4));
  a.op(OpJb, l[Channel]);
  // Red and blue back from their differences to green.
  a.op(OpMov, asmReg(0), asmMem(7));
  a.op(OpSub, asmReg(0), asmImm(3));
  a.op(OpAdd, asmReg(0), asmMem(7, 16));
  a.op(OpMov, asmReg(4), asmMem(7, 8));
  a.op(OpSub, asmReg(4), asmImm(2));
  l.here(a, Green);
  a.op(OpCmp, asmReg(0), asmReg(4));
  a.op(OpJae, l[End]);
  a.op(OpMovzx, asmReg(3), asmMem(0, 1));
  a.opByte(OpAdd, asmMem(0), asmReg(3));
  a.opByte(OpAdd, asmMem(0, 2), asmReg(3));
  a.op(OpAdd, asmReg(0), asmImm(3));
  a.op(OpJmp, l[Green]);
  l.here(a, End);
  a.op(OpAdd, asmReg(7), asmImm(20));
  a.op(OpRet);
}

// Registers on entry: R0 = channels, R3 = global area, R4 = block size.
// The output goes right after the block. For the maker's blocks (1 <=
// channels <= size < 0x1E000) the result is the native one.
//
// Only the low byte of the prediction counts, so the program keeps it
// modulo 256 (the native routine keeps the full value; bits 3..10 of the
// weighted sum come out the same). The deltas are shifted at the end of a
// sample instead of the start of the next, which changes nothing either.
//
// Channel state from R3 (global area + 64), cleared for each channel:
// [R3] previous byte, [R3+4] difference sum 0, [R3+8] sample count; then for
// j = 1..3 at R3 + 16j: delta j, weight j, difference sums 2j-1 and 2j.
// Stack: [R7] R3 + 48, [R7+4] channels, [R7+8] 2 * size, [R7+12] output
// position where the current channel starts, [R7+16] size + channels.
// In the sample loop R0 is the output position and R1 the input position.
void writeAudioProgram(FilterAssembler& a, Labels& l) {
  enum { Channel, Clear, Sample, Weights, Adapt, Keep1, Keep2, Next, Abs };
  a.op(OpMov, asmMem(3, 0x20), asmReg(4));  // output address = size
  a.op(OpAdd, asmReg(3), asmImm(64));
  a.op(OpMov, asmReg(6), asmReg(4));
  a.op(OpAdd, asmReg(6), asmReg(0));
  a.op(OpPush, asmReg(6));
  a.op(OpPush, asmReg(4));
  a.op(OpAdd, asmReg(4), asmReg(4));
  a.op(OpPush, asmReg(4));
  a.op(OpPush, asmReg(0));
  a.op(OpMov, asmReg(6), asmReg(3));
  a.op(OpAdd, asmReg(6), asmImm(48));
  a.op(OpPush, asmReg(6));
  a.op(OpSub, asmReg(1), asmReg(1));
  l.here(a, Channel);
  a.op(OpMov, asmReg(6), asmReg(3));
  a.op(OpMov, asmReg(2), asmImm(16));
  l.here(a, Clear);
  a.op(OpMov, asmMem(6), asmImm(0));
  a.op(OpAdd, asmReg(6), asmImm(4));
  a.op(OpDec, asmReg(2));
  a.op(OpJnz, l[Clear]);
  a.op(OpMov, asmReg(0), asmMem(7, 12));
  l.here(a, Sample);
  a.op(OpMovsx, asmReg(4), asmMem(1));
  a.op(OpInc, asmReg(1));
  a.op(OpShl, asmReg(4), asmImm(3));  // D
  a.op(OpMov, asmReg(5), asmReg(4));
  a.op(OpCall, l[Abs]);
  a.op(OpAdd, asmMem(3, 4), asmReg(5));
  a.op(OpMov, asmReg(2), asmMem(3));
  a.op(OpShl, asmReg(2), asmImm(3));
  a.op(OpMov, asmReg(6), asmReg(3));
  l.here(a, Weights);
  a.op(OpAdd, asmReg(6), asmImm(16));
  a.op(OpMov, asmReg(5), asmMem(6, 4));
  a.op(OpMul, asmReg(5), asmMem(6));
  a.op(OpAdd, asmReg(2), asmReg(5));
  a.op(OpMov, asmReg(5), asmReg(4));
  a.op(OpSub, asmReg(5), asmMem(6));
  a.op(OpCall, l[Abs]);
  a.op(OpAdd, asmMem(6, 8), asmReg(5));
  a.op(OpMov, asmReg(5), asmReg(4));
  a.op(OpAdd, asmReg(5), asmMem(6));
  a.op(OpCall, l[Abs]);
  a.op(OpAdd, asmMem(6, 12), asmReg(5));
  a.op(OpCmp, asmReg(6), asmMem(7));
  a.op(OpJnz, l[Weights]);
  a.op(OpSub, asmReg(2), asmReg(4));  // (sum - 8 b) >> 3: the byte
  a.op(OpShr, asmReg(2), asmImm(3));
  a.opByte(OpMov, asmMem(0), asmReg(2));
  a.op(OpMov, asmReg(5), asmReg(2));
  a.op(OpSub, asmReg(5), asmMem(3));
  a.op(OpMovsx, asmReg(5), asmReg(5));  // the new delta
  a.op(OpMov, asmMem(3), asmReg(2));
  a.op(OpXchg, asmReg(5), asmMem(3, 16));
  a.op(OpNeg, asmReg(5));
  a.op(OpAdd, asmReg(5), asmMem(3, 16));
  a.op(OpXchg, asmReg(5), asmMem(3, 32));
  a.op(OpMov, asmMem(3, 48), asmReg(5));
  a.op(OpTest, asmMem(3, 8), asmImm(31));
  a.op(OpJnz, l[Next]);
  // Every 32 samples: the weight whose change would have given the
  // smallest sum moves by one (the first smallest wins), sums restart.
  a.op(OpMov, asmReg(2), asmMem(3, 4));
  a.op(OpMov, asmMem(3, 4), asmImm(0));
  a.op(OpSub, asmReg(5), asmReg(5));
  a.op(OpMov, asmReg(6), asmReg(3));
  l.here(a, Adapt);
  a.op(OpAdd, asmReg(6), asmImm(16));
  a.op(OpCmp, asmMem(6, 8), asmReg(2));
  a.op(OpJae, l[Keep1]);
  a.op(OpMov, asmReg(2), asmMem(6, 8));
  a.op(OpMov, asmReg(4), asmImm(0xFFFFFFFFu));
  a.op(OpMov, asmReg(5), asmReg(6));
  l.here(a, Keep1);
  a.op(OpCmp, asmMem(6, 12), asmReg(2));
  a.op(OpJae, l[Keep2]);
  a.op(OpMov, asmReg(2), asmMem(6, 12));
  a.op(OpMov, asmReg(4), asmImm(1));
  a.op(OpMov, asmReg(5), asmReg(6));
  l.here(a, Keep2);
  a.op(OpMov, asmMem(6, 8), asmImm(0));
  a.op(OpMov, asmMem(6, 12), asmImm(0));
  a.op(OpCmp, asmReg(6), asmMem(7));
  a.op(OpJnz, l[Adapt]);
  a.op(OpTest, asmReg(5), asmReg(5));
  a.op(OpJz, l[Next]);
  // The weight moves only while it stays within -17..16.
  a.op(OpAdd, asmMem(5, 4), asmReg(4));
  a.op(OpMov, asmReg(2), asmMem(5, 4));
  a.op(OpAdd, asmReg(2), asmImm(17));
  a.op(OpCmp, asmReg(2), asmImm(33));
  a.op(OpJbe, l[Next]);
  a.op(OpSub, asmMem(5, 4), asmReg(4));
  l.here(a, Next);
  a.op(OpInc, asmMem(3, 8));
  a.op(OpAdd, asmReg(0), asmMem(7, 4));
  a.op(OpCmp, asmReg(0), asmMem(7, 8));
  a.op(OpJb, l[Sample]);
  a.op(OpInc, asmMem(7, 12));
  a.op(OpCmp, asmMem(7, 12), asmMem(7, 16));
  a.op(OpJb, l[Channel]);
  // Done: running into the return below takes the address R3 + 48 from the
  // stack, which lies past the program's end and so ends the run.
  l.here(a, Abs);  // R5 = |R5|
  a.op(OpTest, asmReg(5), asmReg(5));
  a.op(OpJns, asmImm(a.count() + 2));
  a.op(OpNeg, asmReg(5));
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

// Writes a program with labels: once to learn where they are, once more
// with the jumps going there.
FilterAssembler writeTwice(StandardFilterType type) {
  Labels l;
  for (int pass = 0; pass < 2; pass++) {
    FilterAssembler a;
    Labels found = l;
    if (type == FilterRgb) writeRgbProgram(a, found);
    else writeAudioProgram(a, found);
    if (pass == 1) return a;
    l = found;
  }
  return FilterAssembler();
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
  if (type == FilterRgb || type == FilterAudio) {
    FilterAssembler a = writeTwice(type);
    return fitProgram(a, id, {});
  }
  return {};
}

}  // namespace

const std::vector<uint8_t>& standardProgramCode(StandardFilterType type) {
  // Built once, by whichever thread asks first.
  struct Programs {
    std::vector<uint8_t> code[8];
    Programs() {
      for (uint32_t t = 0; t < 8; t++) code[t] = buildProgram(StandardFilterType(t));
    }
  };
  static const Programs programs;
  return programs.code[uint32_t(type) & 7];
}

std::vector<uint8_t> plainStandardProgram(StandardFilterType type) {
  FilterAssembler a;
  std::vector<uint32_t> freeBits;
  if (type == FilterE8 || type == FilterE8E9) writeX86Program(a, type == FilterE8E9);
  else if (type == FilterDelta) writeDeltaProgram(a, 0, freeBits);
  else if (type == FilterRgb || type == FilterAudio) return writeTwice(type).finish();
  else return {};
  return a.finish();
}
