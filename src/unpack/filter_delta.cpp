// Interleaved byte channels (tables of fixed-width records, multi-channel
// samples): each channel's bytes are stored together, as differences from
// the channel's previous byte.
#include "unpack/standard_filters.h"

void deltaDecode(uint8_t* memory, uint32_t size, uint32_t channels) {
  // A count of 0 or less (as a signed number) writes nothing.
  if (int32_t(channels) <= 0) return;
  const uint8_t* in = memory;
  uint8_t* out = memory + size;
  // Channels at or past size own no byte; stopping there changes nothing
  // and keeps a huge count from spinning.
  uint32_t used = channels < size ? channels : size;
  uint32_t src = 0;
  for (uint32_t c = 0; c < used; c++) {
    uint8_t prev = 0;
    for (uint64_t d = c; d < size; d += channels) out[d] = prev = uint8_t(prev - in[src++]);
  }
}

void deltaEncode(const uint8_t* in, uint8_t* out, uint32_t size, uint32_t channels) {
  if (int32_t(channels) <= 0) return;
  uint32_t used = channels < size ? channels : size;
  uint32_t dst = 0;
  for (uint32_t c = 0; c < used; c++) {
    uint8_t prev = 0;
    for (uint64_t d = c; d < size; d += channels) {
      out[dst++] = uint8_t(prev - in[d]);
      prev = in[d];
    }
  }
}
