// Text whose capital letters were escaped: byte 2 followed by the lower-case
// letter, and 2 2 for a literal 2.
#include "unpack/standard_filters.h"

uint32_t upcaseDecode(uint8_t* memory, uint32_t size) {
  uint32_t src = 0;
  uint32_t dst = size;
  while (src < size) {
    uint8_t b = memory[src++];
    if (b == 2) {
      // A 2 at the very end pairs with the byte after the block.
      b = memory[src++];
      if (b != 2) b = uint8_t(b - 32);
    }
    memory[dst++] = b;
  }
  return dst - size;
}

size_t upcaseEncode(const uint8_t* in, size_t size, uint8_t* out) {
  size_t n = 0;
  for (size_t i = 0; i < size; i++) {
    uint8_t b = in[i];
    if (b == 2) {
      out[n++] = 2;
      out[n++] = 2;
    } else if (b >= 'A' && b <= 'Z') {
      out[n++] = 2;
      out[n++] = uint8_t(b + 32);
    } else {
      out[n++] = b;
    }
  }
  return n;
}
