/*
 * Decodes filter code into instruction arrays and runs them on the machine's memory.
 * prepareProgram reads code through the machine's bit reader, using readFilterNumber and
 * decodeOperand, and ends every program with a ret. runProgram lays out registers, global data and
 * static data, calls interpret, then reads the output block and the data to keep from fixed global
 * fields. Memory, R and flags are shared by all programs run on one machine, so output pointers
 * stay valid only until the next run. The arrays of FilterBytes and FilterProgram grow through
 * growArray.
 */
#include "unpack/filter_machine.h"
#include "unpack/little_endian.h"

#include <cstdlib>
#include <cstring>

#include "unpack/standard_filters.h"

// Indexed by opcode. prepareProgram reads each entry's operand count, byte-mode bit and jump or
// call bits through the kOp masks, and interpret does not consult it.
const uint8_t kFilterOpcodeFlags[kFilterOpcodeCount] = {
    6,  70, 70, 70, 41, 41, 69, 69, 9,  70,   // mov cmp add sub jz jnz inc dec jmp xor
    70, 70, 70, 41, 41, 41, 41, 41, 41, 1,    // and or test js jns jb jbe ja jae push
    1,  17, 16, 5,  70, 70, 70, 69, 0,  0,    // pop call ret not shl shr sar neg pusha popa
    32, 64, 2,  2,  6,  6,  6,  102, 102, 0,  // pushf popf movzx movsx xchg mul div adc sbb print
    0,                                        // standard
};

namespace {

// Where an operand's value lives during one instruction: a register or an
// immediate's value field, or a byte of machine memory.
struct Slot {
  // Set for registers and immediates. When it is null, mem points at the operand's first byte in
  // machine memory.
  uint32_t* word = nullptr;
  uint8_t* mem = nullptr;
  // Byte mode on a register or immediate reads only its low byte. A memory operand reads one byte,
  // or four little-endian bytes, which at the top address reach into the slack bytes.
  uint32_t get(bool byteMode) const {
    if (word != nullptr) return byteMode ? (*word & 0xFF) : *word;
    return byteMode ? *mem : loadLe32(mem);
  }
  // Byte mode changes only the low 8 bits of a register and keeps the upper 24, e.g. 0x12345678
  // set to 0xAB becomes 0x123456AB.
  void set(bool byteMode, uint32_t v) const {
    if (word != nullptr) {
      *word = byteMode ? ((*word & ~0xFFu) | (v & 0xFF)) : v;
    } else if (byteMode) {
      *mem = uint8_t(v);
    } else {
      storeLe32(mem, v);
    }
  }
};

// Zero, or the sign flag, of a result.
inline uint32_t zeroOrSign(uint32_t r) { return r == 0 ? kVmFlagZero : (r & kVmFlagSign); }

// Grows a realloc block to at least needed elements, by a quarter plus 32, so repeated appends
// stay cheap: capacity 0 needing 1 gets 32, and capacity 100 needing 101 gets 157. On failure the
// old block and capacity are left as they were.
bool growArray(void** block, uint32_t& capacity, uint32_t needed, size_t elemSize) {
  if (needed <= capacity) return true;
  uint32_t want = capacity + capacity / 4 + 32;
  if (want < needed) want = needed;
  void* grown = std::realloc(*block, size_t(want) * elemSize);
  if (grown == nullptr) return false;
  *block = grown;
  capacity = want;
  return true;
}

}  // namespace

FilterBytes::~FilterBytes() { std::free(data); }

// Only bytes beyond the old size are zeroed. Shrinking keeps the capacity and the contents.
bool FilterBytes::resize(uint32_t newSize) {
  void* block = data;
  if (!growArray(&block, capacity, newSize, 1)) return false;
  data = static_cast<uint8_t*>(block);
  if (newSize > size) std::memset(data + size, 0, newSize - size);
  size = newSize;
  return true;
}

bool FilterBytes::assign(const uint8_t* bytes, uint32_t count) {
  // Size 0 first makes resize treat all count bytes as new; with count 0 the block ends empty.
  size = 0;
  if (!resize(count)) return false;
  if (count > 0) std::memcpy(data, bytes, count);
  return true;
}

FilterProgram::~FilterProgram() { std::free(instructions); }

// The new slot holds a default instruction, a ret with no operands. Earlier pointers into the
// array may be invalid afterwards, since realloc can move it.
FilterInstruction* FilterProgram::append() {
  void* block = instructions;
  if (!growArray(&block, instructionCapacity, instructionCount + 1, sizeof(FilterInstruction))) {
    return nullptr;
  }
  instructions = static_cast<FilterInstruction*>(block);
  FilterInstruction* ins = &instructions[instructionCount++];
  *ins = FilterInstruction();
  return ins;
}

// The top two bits of the next 16 select the form. 00 holds a 4-bit value and uses 6 bits; 01
// holds an 8-bit value and uses 10 bits, or, when its first four bits are zero, a byte or-ed into
// 0xFFFFFF00 that uses 14 bits; 10 and 11 hold a 16-bit or 32-bit value after the 2 prefix bits.
// For example, peeking 0x2C00 yields 11 and consumes 6 bits.
uint32_t readFilterNumber(BitInput& in) {
  uint32_t v = in.getBits16();
  switch (v & 0xC000) {
    case 0:
      in.addBits(6);
      return (v >> 10) & 0xF;
    case 0x4000:
      if ((v & 0x3C00) == 0) {
        in.addBits(14);
        return 0xFFFFFF00u | ((v >> 2) & 0xFF);
      }
      in.addBits(10);
      return (v >> 6) & 0xFF;
    case 0x8000: {
      in.addBits(2);
      uint32_t n = in.getBits16();
      in.addBits(16);
      return n;
    }
    default: {
      in.addBits(2);
      uint32_t n = in.getBits16() << 16;
      in.addBits(16);
      n |= in.getBits16();
      in.addBits(16);
      return n;
    }
  }
}

FilterMachine::~FilterMachine() { std::free(memory); }

// Once memory exists, calling it again only rechecks readiness. The slack bytes keep 32-bit
// accesses at the last addresses inside the block.
bool FilterMachine::init() {
  if (memory == nullptr) {
    memory = static_cast<uint8_t*>(std::calloc(kVmMemorySize + kVmMemorySlack, 1));
  }
  return ready();
}

// A set top bit selects a register from the next three bits. Prefix 00 is an immediate: a full
// number, or in byte mode the 8 bits after the prefix. Prefix 01 is a memory operand: bit 13 clear
// means register-indirect with no displacement, bit 12 clear adds a number as displacement, and
// otherwise the number is an absolute address.
void FilterMachine::decodeOperand(FilterOperand& op, bool byteMode) {
  uint32_t v = code.getBits16();
  if (v & 0x8000) {
    op.kind = OperandRegister;
    op.reg = uint8_t((v >> 12) & 7);
    code.addBits(4);
  } else if ((v & 0xC000) == 0) {
    op.kind = OperandImmediate;
    if (byteMode) {
      op.value = (v >> 6) & 0xFF;
      code.addBits(10);
    } else {
      code.addBits(2);
      op.value = readFilterNumber(code);
    }
  } else if ((v & 0x2000) == 0) {
    op.kind = OperandMemReg;
    op.reg = uint8_t((v >> 10) & 7);
    op.base = 0;
    code.addBits(6);
  } else if ((v & 0x1000) == 0) {
    op.kind = OperandMemReg;
    op.reg = uint8_t((v >> 9) & 7);
    code.addBits(7);
    op.base = readFilterNumber(code);
  } else {
    op.kind = OperandMemAbsolute;
    code.addBits(4);
    op.base = readFilterNumber(code);
  }
}

bool FilterMachine::prepareProgram(const uint8_t* codeBytes, uint32_t size,
                                   FilterProgram& program, bool recognize) {
  program.resetInstructions();
  program.staticData.clear();
  if (!code.valid()) return false;
  // The first code byte must equal the XOR of all later bytes. Code that fails this decodes to
  // nothing but the final ret, and only code that passes is offered to standard-filter
  // recognition.
  uint8_t check = 0;
  for (uint32_t i = 1; i < size; i++) check ^= codeBytes[i];
  const bool checked = size > 0 && check == codeBytes[0];
  StandardFilterType type = checked && recognize ? recognizeStandardFilter(size, codeBytes) : FilterNone;
  // Only the first 32 KB of longer code are read. The reader runs a few
  // bytes past the code while decoding the last instruction; those bytes
  // read as zeros, never as the previous program.
  if (size > kVmCodeLimit) size = kVmCodeLimit;
  std::memset(code.buffer, 0, kVmCodeLimit + BitInput::kBufferSlack);
  if (size > 0) std::memcpy(code.buffer, codeBytes, size);
  code.initBitInput();

  if (checked) {
    // Skips the check byte.
    code.addBits(8);
    if (type != FilterNone) {
      FilterInstruction* ins = program.append();
      if (ins == nullptr) return false;
      ins->opcode = OpStandard;
      ins->op1.kind = OperandImmediate;
      ins->op1.value = type;
      // A recognised filter needs no decoding: size 0 ends the reading and leaves the native call
      // followed by the trailing ret.
      size = 0;
    }
    int32_t end = int32_t(size);
    // One flag bit says whether static data follows: a count stored as length minus one, then that
    // many bytes, cut short at the end of the code.
    if (code.inPos < end && (code.getBits16() & 0x8000)) {
      code.addBits(1);
      uint32_t length = readFilterNumber(code) + 1;
      for (uint32_t i = 0; i < length && code.inPos < end; i++) {
        uint32_t at = program.staticData.size;
        if (!program.staticData.resize(at + 1)) return false;
        program.staticData.data[at] = uint8_t(code.readBits(8));
      }
    } else if (code.inPos < end) {
      code.addBits(1);
    }
    while (code.inPos < end) {
      FilterInstruction* ins = program.append();
      if (ins == nullptr) return false;
      uint32_t v = code.getBits16();
      if (v & 0x8000) {
        // A set top bit means a 6-bit field minus 24, giving opcodes 8 to 39; the 4-bit form
        // covers 0 to 7. For example, peeking 0x8000 gives field 32, which is opcode 8.
        ins->opcode = uint8_t((v >> 10) - 24);
        code.addBits(6);
      } else {
        ins->opcode = uint8_t(v >> 12);
        code.addBits(4);
      }
      uint8_t props = kFilterOpcodeFlags[ins->opcode];
      // Only opcodes whose table entry allows byte mode spend a bit on it; the others always work
      // on 32-bit words.
      ins->byteMode = (props & kOpByteMode) ? code.readBits(1) != 0 : false;
      int operands = props & kOpOperandMask;
      if (operands >= 1) decodeOperand(ins->op1, ins->byteMode);
      if (operands == 2) decodeOperand(ins->op2, ins->byteMode);
      // Immediate targets of jumps and calls become absolute instruction indices here, so
      // interpret jumps to the value directly. Values of 256 and up are absolute after subtracting
      // 256. Smaller values are offsets from this instruction's index: at index 5, the value 20
      // gives 5 + 12 = 17, 10 gives index - 6, and 140 gives index - 124.
      if (operands == 1 && ins->op1.kind == OperandImmediate && (props & (kOpJump | kOpCallRet))) {
        uint32_t target = ins->op1.value;
        uint32_t index = program.instructionCount - 1;
        if (target >= 256) {
          target -= 256;
        } else {
          if (target >= 136) target -= 264;
          else if (target >= 16) target -= 8;
          else if (target >= 8) target -= 16;
          target += index;
        }
        ins->op1.value = target;
      }
    }
  }
  // The trailing ret is appended even for empty or unchecked code, so a successfully prepared
  // program has at least one instruction.
  FilterInstruction* last = program.append();
  if (last == nullptr) return false;
  last->opcode = OpRet;
  return true;
}

void FilterMachine::setMemory(uint32_t address, const uint8_t* bytes, uint32_t size) {
  // Nothing is copied when the bytes already sit at that address, as when a chained filter's
  // output starts at address 0. memmove handles the other overlaps inside memory, and addresses
  // past the end copy nothing.
  if (memory == nullptr || address >= kVmMemorySize || bytes == memory + address) return;
  uint32_t n = kVmMemorySize - address;
  if (size < n) n = size;
  if (n > 0) std::memmove(memory + address, bytes, n);
}

bool FilterMachine::runProgram(FilterProgram& program) {
  std::memcpy(R, program.initialRegisters, sizeof program.initialRegisters);
  // Global data goes to the global area, capped at its size, and static data follows it in
  // whatever room is left. For example, 0x1F00 bytes of global data leave 0x100 bytes for static
  // data.
  uint32_t globalSize = program.globalData.size < kVmGlobalSize ? program.globalData.size
                                                                 : kVmGlobalSize;
  if (globalSize > 0) std::memcpy(memory + kVmGlobalAddress, program.globalData.data, globalSize);
  uint32_t staticSize = program.staticData.size;
  if (staticSize > kVmGlobalSize - globalSize) staticSize = kVmGlobalSize - globalSize;
  if (staticSize > 0) {
    std::memcpy(memory + kVmGlobalAddress + globalSize, program.staticData.data, staticSize);
  }
  // R[7] is the stack pointer. It starts at the top of memory, where a ret ends the run.
  R[7] = kVmMemorySize;
  flags = 0;

  FilterInstruction* instructions = program.code();
  uint32_t count = program.codeCount();
  if (count > 0 && !interpret(instructions, count)) {
    // A program that ran out of budget does nothing from now on.
    instructions[0] = FilterInstruction();
    instructions[0].opcode = OpRet;
  }

  // The program reports its output through two fixed global fields, each masked into memory. A
  // block that would reach the end of memory gives empty output.
  uint32_t address = loadLe32(memory + kVmGlobalAddress + kVmGlobalOutputAddress) & kVmMemoryMask;
  uint32_t size = loadLe32(memory + kVmGlobalAddress + kVmGlobalBlockLength) & kVmMemoryMask;
  if (address + size >= kVmMemorySize) address = size = 0;
  program.filteredData = memory + address;
  program.filteredSize = size;

  program.globalData.clear();
  // Only the fixed fields plus the requested kept bytes are saved for the next run, e.g. a keep
  // size of 10 saves 74 bytes. A keep size of 0 leaves the global data empty.
  uint32_t keep = loadLe32(memory + kVmGlobalAddress + kVmGlobalKeepSize);
  if (keep > kVmKeptDataLimit) keep = kVmKeptDataLimit;
  if (keep > 0) {
    return program.globalData.assign(memory + kVmGlobalAddress, keep + kVmFixedGlobalSize);
  }
  return true;
}

bool FilterMachine::interpret(FilterInstruction* code, uint32_t count) {
  // Each executed instruction spends one unit of budget, and running out returns false.
  int32_t budget = kVmInstructionBudget;
  uint8_t* const mem = memory;
  uint32_t ip = 0;

  // Maps an operand to its slot. Register numbers and memory addresses are masked, so any decoded
  // value stays inside R and memory. Immediates point at the instruction's own value field, so
  // writing to one changes the program for later steps.
  auto resolve = [&](FilterOperand& op) {
    Slot s;
    switch (op.kind) {
      case OperandRegister:
        s.word = &R[op.reg & 7];
        break;
      case OperandMemReg:
        s.mem = mem + ((R[op.reg & 7] + op.base) & kVmMemoryMask);
        break;
      case OperandMemAbsolute:
        s.mem = mem + (op.base & kVmMemoryMask);
        break;
      default:
        s.word = &op.value;
        break;
    }
    return s;
  };
  // Stack accesses mask the address; a word at the last addresses reaches into the slack bytes.
  auto read32At = [&](uint32_t address) { return loadLe32(mem + (address & kVmMemoryMask)); };
  auto write32At = [&](uint32_t address, uint32_t v) { storeLe32(mem + (address & kVmMemoryMask), v); };

  while (ip < count) {
    FilterInstruction& ins = code[ip];
    const bool bm = ins.byteMode;
    Slot a = resolve(ins.op1);
    // An operand of kind none resolves to its unused value field, so both slots can always be
    // read.
    Slot b = resolve(ins.op2);
    uint32_t target = 0;
    bool jump = false;

    switch (ins.opcode) {
      case OpMov:
        a.set(bm, b.get(bm));
        break;
      case OpCmp:
      case OpSub: {
        uint32_t x = a.get(bm);
        uint32_t r = x - b.get(bm);
        // Carry is set when the result exceeds x, meaning the subtraction borrowed. cmp only sets
        // the flags.
        flags = r == 0 ? kVmFlagZero : ((r > x ? kVmFlagCarry : 0) | (r & kVmFlagSign));
        if (ins.opcode == OpSub) a.set(bm, r);
        break;
      }
      case OpAdd: {
        uint32_t x = a.get(bm);
        uint32_t r = x + b.get(bm);
        // In byte mode the sum is cut to 8 bits and the sign comes from bit 7. For example, 0xF0 +
        // 0x20 gives 0x10, which is smaller than 0xF0, so carry is set.
        if (bm) r &= 0xFF;
        uint32_t sign = bm ? ((r & 0x80) ? kVmFlagSign : 0) : (r & kVmFlagSign);
        flags = (r < x ? kVmFlagCarry : 0) | (r == 0 ? kVmFlagZero : sign);
        a.set(bm, r);
        break;
      }
      case OpAdc: {
        uint32_t x = a.get(bm);
        uint32_t carry = flags & kVmFlagCarry;
        uint32_t r = x + b.get(bm) + carry;
        if (bm) r &= 0xFF;
        // With a carry in, a result equal to x means that b plus the carry wrapped around, as in x
        // + 0xFFFFFFFF + 1, which also carries out.
        flags = ((r < x || (r == x && carry)) ? kVmFlagCarry : 0) | zeroOrSign(r);
        a.set(bm, r);
        break;
      }
      case OpSbb: {
        uint32_t x = a.get(bm);
        uint32_t carry = flags & kVmFlagCarry;
        uint32_t r = x - b.get(bm) - carry;
        if (bm) r &= 0xFF;
        // With a borrow in, a result equal to x means that b plus the borrow wrapped around, which
        // also borrows.
        flags = ((r > x || (r == x && carry)) ? kVmFlagCarry : 0) | zeroOrSign(r);
        a.set(bm, r);
        break;
      }
      case OpInc: {
        uint32_t r = a.get(bm) + 1;
        if (bm) r &= 0xFF;
        a.set(bm, r);
        flags = zeroOrSign(r);
        break;
      }
      case OpDec: {
        uint32_t r = a.get(bm) - 1;
        a.set(bm, r);
        flags = zeroOrSign(r);
        break;
      }
      case OpXor:
      case OpAnd:
      case OpOr:
      case OpTest: {
        uint32_t x = a.get(bm), y = b.get(bm);
        uint32_t r = ins.opcode == OpXor ? (x ^ y) : ins.opcode == OpOr ? (x | y) : (x & y);
        if (ins.opcode != OpTest) a.set(bm, r);
        flags = zeroOrSign(r);
        break;
      }
      case OpJz: jump = (flags & kVmFlagZero) != 0; break;
      case OpJnz: jump = (flags & kVmFlagZero) == 0; break;
      case OpJs: jump = (flags & kVmFlagSign) != 0; break;
      case OpJns: jump = (flags & kVmFlagSign) == 0; break;
      case OpJb: jump = (flags & kVmFlagCarry) != 0; break;
      case OpJbe: jump = (flags & (kVmFlagCarry | kVmFlagZero)) != 0; break;
      case OpJa: jump = (flags & (kVmFlagCarry | kVmFlagZero)) == 0; break;
      case OpJae: jump = (flags & kVmFlagCarry) == 0; break;
      case OpJmp: jump = true; break;
      case OpPush:
        R[7] -= 4;
        write32At(R[7], a.get(false));
        break;
      case OpPop:
        a.set(false, read32At(R[7]));
        R[7] += 4;
        break;
      case OpCall:
        R[7] -= 4;
        write32At(R[7], ip + 1);
        jump = true;
        break;
      case OpRet:
        // An empty stack, with the pointer at or above the top of memory, ends the run
        // successfully. Otherwise the return index is popped.
        if (R[7] >= kVmMemorySize) return true;
        target = read32At(R[7]);
        R[7] += 4;
        jump = true;
        break;
      case OpNot:
        a.set(bm, ~a.get(bm));
        break;
      case OpShl:
      case OpShr:
      case OpSar: {
        uint32_t x = a.get(bm);
        uint32_t n = b.get(bm);
        uint32_t r, carry;
        // Carry takes the last bit shifted out. For shl that is bit 31 of x shifted by n - 1: x =
        // 0x80000001 with n = 1 gives r = 2 with carry set. For shr and sar it is bit 0 of x
        // shifted right by n - 1.
        if (ins.opcode == OpShl) {
          r = x << (n & 31);
          carry = ((x << ((n - 1) & 31)) & kVmFlagSign) ? kVmFlagCarry : 0;
        } else {
          r = ins.opcode == OpShr ? x >> (n & 31) : uint32_t(int32_t(x) >> (n & 31));
          carry = (x >> ((n - 1) & 31)) & kVmFlagCarry;
        }
        a.set(bm, r);
        flags = carry | zeroOrSign(r);
        break;
      }
      case OpNeg: {
        uint32_t r = 0u - a.get(bm);
        a.set(bm, r);
        // Any non-zero result sets carry.
        flags = r == 0 ? kVmFlagZero : (kVmFlagCarry | (r & kVmFlagSign));
        break;
      }
      case OpPusha:
        // R[0] is stored highest and R[7], the pointer before the push, lowest. popa reads upward
        // from the pointer in reverse order, so R[7] gets back that saved pointer and the pair
        // restores all eight registers.
        for (uint32_t i = 0; i < 8; i++) write32At(R[7] - 4 * (i + 1), R[i]);
        R[7] -= 32;
        break;
      case OpPopa: {
        uint32_t sp = R[7];
        for (uint32_t i = 0; i < 8; i++) R[7 - i] = read32At(sp + 4 * i);
        break;
      }
      case OpPushf:
        R[7] -= 4;
        write32At(R[7], flags);
        break;
      case OpPopf:
        flags = read32At(R[7]);
        R[7] += 4;
        break;
      case OpMovzx:
        a.set(false, b.get(true));
        break;
      case OpMovsx:
        a.set(false, uint32_t(int32_t(int8_t(uint8_t(b.get(true))))));
        break;
      case OpXchg: {
        uint32_t x = a.get(bm);
        a.set(bm, b.get(bm));
        b.set(bm, x);
        break;
      }
      case OpMul:
        a.set(bm, a.get(bm) * b.get(bm));
        break;
      case OpDiv: {
        uint32_t d = b.get(bm);
        // Division by zero leaves the destination unchanged.
        if (d != 0) a.set(bm, a.get(bm) / d);
        break;
      }
      case OpStandard:
        // Runs natively the recognised standard filter that op1's value names, on memory and the
        // registers.
        runStandardFilter(a.get(false), mem, R);
        break;
      default:  // print
        break;
    }

    if (jump) {
      // Jumps and calls go to op1's value, which is already an absolute index, and a target past
      // the last instruction ends the run successfully. A taken jump costs budget too, so every
      // loop ends.
      if (ins.opcode != OpRet) target = a.get(false);
      if (target >= count) return true;
      if (--budget <= 0) return false;
      ip = target;
    } else {
      budget--;
      ip++;
    }
  }
  return true;
}
