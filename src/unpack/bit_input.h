// Bit reader over a 32 KB input buffer, most significant bit first. Every
// decoder reads through one of these; the LZ decoder refills it from the
// packed stream, the others fill it with a copy of their input.
#pragma once
#include <cstdint>

class BitInput {
 public:
  static constexpr int kBufferSize = 0x8000;
  // Zeroed bytes after the buffer: a reader may look a few bytes past its
  // data before its limit check stops it, and those reads must stay inside
  // our own allocation.
  static constexpr int kBufferSlack = 64;

  BitInput();
  ~BitInput();
  BitInput(const BitInput&) = delete;
  BitInput& operator=(const BitInput&) = delete;

  bool valid() const { return buffer != nullptr; }
  void initBitInput() {
    inPos = 0;
    inBit = 0;
  }

  // The next 16 bits without consuming them.
  uint32_t getBits16() const {
    const uint8_t* p = buffer + inPos;
    uint32_t v = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[2]);
    return (v >> (8 - inBit)) & 0xFFFF;
  }
  void addBits(int n) {
    n += inBit;
    inPos += n >> 3;
    inBit = n & 7;
  }
  void alignToByte() { addBits((8 - inBit) & 7); }
  // Reads n bits (1..16) as an unsigned number.
  uint32_t readBits(int n) {
    uint32_t v = getBits16() >> (16 - n);
    addBits(n);
    return v;
  }

  int32_t inPos = 0;
  int32_t inBit = 0;
  uint8_t* buffer = nullptr;
};
