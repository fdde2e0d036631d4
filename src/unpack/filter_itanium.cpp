// Itanium branch targets: in each 16-byte bundle whose template says which
// of its three 41-bit instruction slots may hold a branch, a branch's 20-bit
// target is stored relative to the bundle (decoded) or absolute (encoded).
#include "unpack/standard_filters.h"

namespace {

// Slots that may hold a branch, by template (byte 0 AND 0x1F) minus 16.
const uint8_t kSlotMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};

uint32_t getBits(const uint8_t* data, uint32_t bitPos, uint32_t count) {
  const uint8_t* p = data + bitPos / 8;
  uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  return (v >> (bitPos & 7)) & ((1u << count) - 1);
}

void setBits(uint8_t* data, uint32_t value, uint32_t bitPos, uint32_t count) {
  uint32_t shift = bitPos & 7;
  uint32_t mask = ~(((1u << count) - 1) << shift);
  uint32_t field = value << shift;
  uint8_t* p = data + bitPos / 8;
  for (int k = 0; k < 4; k++) {
    p[k] = uint8_t((p[k] & mask) | field);
    mask = (mask >> 8) | 0xFF000000u;
    field >>= 8;
  }
}

template <bool kDecode>
void itaniumTransform(uint8_t* data, uint32_t size, uint32_t position) {
  if (size < 21) return;
  for (uint32_t i = 0; i < size - 21; i += 16, position++) {
    uint8_t* bundle = data + i;
    int t = int(bundle[0] & 0x1F) - 16;
    if (t < 0 || kSlotMasks[t] == 0) continue;
    for (uint32_t slot = 0; slot < 3; slot++) {
      if (!(kSlotMasks[t] & (1u << slot))) continue;
      uint32_t p = slot * 41 + 5;
      if (getBits(bundle, p + 37, 4) != 5) continue;
      uint32_t v = getBits(bundle, p + 13, 20);
      v = kDecode ? v - position : v + position;
      setBits(bundle, v & 0xFFFFF, p + 13, 20);
    }
  }
}

}  // namespace

void itaniumDecode(uint8_t* data, uint32_t size, uint32_t position) {
  itaniumTransform<true>(data, size, position);
}

void itaniumEncode(uint8_t* data, uint32_t size, uint32_t position) {
  itaniumTransform<false>(data, size, position);
}
