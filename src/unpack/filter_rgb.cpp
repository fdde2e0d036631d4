// 24-bit pixels: each byte is predicted from the same channel's left, upper
// and upper-left bytes (whichever is closest to left + upper - upper-left),
// and red and blue are stored relative to green.
#include "unpack/filter_machine.h"
#include "unpack/standard_filters.h"

namespace {

inline int absolute(int v) { return v < 0 ? -v : v; }

inline int predict(int prev, int upper, int upperLeft) {
  int pred = prev + upper - upperLeft;
  int pa = absolute(pred - prev);
  int pb = absolute(pred - upper);
  int pc = absolute(pred - upperLeft);
  if (pa <= pb && pa <= pc) return prev;
  return pb <= pc ? upper : upperLeft;
}

}  // namespace

void rgbDecode(uint8_t* memory, uint32_t size, int32_t stride, uint32_t redOffset) {
  const uint8_t* in = memory;
  const uint32_t out = size;  // output address
  uint32_t src = 0;
  for (uint32_t c = 0; c < 3; c++) {
    int prev = 0;
    for (uint32_t i = c; i < size; i += 3) {
      int predictor = prev;
      int64_t up = int64_t(i) - stride;
      if (up >= 3) {
        // The upper bytes lie inside the output for every real stride; a
        // hostile one still reads inside machine memory.
        int upper = memory[(out + uint64_t(up)) & kVmMemoryMask];
        int upperLeft = memory[(out + uint64_t(up) - 3) & kVmMemoryMask];
        predictor = predict(prev, upper, upperLeft);
      }
      prev = uint8_t(predictor - in[src++]);
      memory[out + i] = uint8_t(prev);
    }
  }
  for (uint64_t i = redOffset; i + 2 < size; i += 3) {
    uint8_t g = memory[out + i + 1];
    memory[out + i] = uint8_t(memory[out + i] + g);
    memory[out + i + 2] = uint8_t(memory[out + i + 2] + g);
  }
}

void rgbEncode(const uint8_t* in, uint8_t* out, uint32_t size, uint32_t stride,
               uint32_t redOffset) {
  // The decoder predicts from bytes it has already produced, before adding
  // green back to red and blue; with a stride that is a multiple of 3 those
  // are bytes of the same channel, which the encoder knows as well.
  auto corrected = [&](uint32_t i) -> int {
    if (i >= redOffset) {
      uint32_t phase = (i - redOffset) % 3;
      if (phase == 0 && uint64_t(i) + 2 < size) return uint8_t(in[i] - in[i + 1]);
      if (phase == 2) return uint8_t(in[i] - in[i - 1]);
    }
    return in[i];
  };
  uint32_t dst = 0;
  for (uint32_t c = 0; c < 3; c++) {
    int prev = 0;
    for (uint32_t i = c; i < size; i += 3) {
      int predictor = prev;
      int64_t up = int64_t(i) - int64_t(stride);
      if (up >= 3) predictor = predict(prev, corrected(uint32_t(up)), corrected(uint32_t(up) - 3));
      int value = corrected(i);
      out[dst++] = uint8_t(predictor - value);
      prev = value;
    }
  }
}
