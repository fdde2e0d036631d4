// x86 CALL (0xE8) and, optionally, JMP (0xE9) targets. The compressor turns
// each 32-bit relative target into an absolute one (the same callee then has
// the same bytes at every call site); decoding turns it back. Targets are
// taken modulo a 16 MB address space, and a value outside it is left as it
// is, so both directions are exact inverses of each other.
#include "unpack/standard_filters.h"
#include "unpack/little_endian.h"

namespace {

constexpr uint32_t kAddressSpace = 0x1000000;

// Absolute target back to relative; offset is the file position of the byte
// after the opcode. Arithmetic is 32-bit, signs are taken from bit 31.
inline uint32_t toRelative(uint32_t a, uint32_t offset) {
  if (int32_t(a) < 0) {
    if (int32_t(a + offset) >= 0) return a + kAddressSpace;
    return a;
  }
  if (a < kAddressSpace) return a - offset;
  return a;
}

// The inverse of toRelative: the one value among the three it can have come
// from that maps back to r. For file positions below 2 GB exactly one does.
inline uint32_t toAbsolute(uint32_t r, uint32_t offset) {
  const uint32_t candidates[3] = {r + offset, r - kAddressSpace, r};
  for (uint32_t x : candidates) {
    if (toRelative(x, offset) == r) return x;
  }
  return r;
}

template <bool kDecode>
void x86Transform(uint8_t* data, uint32_t size, uint32_t position, bool alsoE9) {
  if (size < 4) return;
  for (uint32_t i = 0; i < size - 4;) {
    uint8_t b = data[i++];
    if (b == 0xE8 || (alsoE9 && b == 0xE9)) {
      uint32_t offset = i + position;
      uint32_t v = loadLe32(data + i);
      storeLe32(data + i, kDecode ? toRelative(v, offset) : toAbsolute(v, offset));
      i += 4;
    }
  }
}

}  // namespace

void x86Decode(uint8_t* data, uint32_t size, uint32_t position, bool alsoE9) {
  x86Transform<true>(data, size, position, alsoE9);
}

void x86Encode(uint8_t* data, uint32_t size, uint32_t position, bool alsoE9) {
  x86Transform<false>(data, size, position, alsoE9);
}
