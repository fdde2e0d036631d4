// 24-bit pixels: each byte is predicted from the same channel's left, upper
// and upper-left bytes (whichever is closest to left + upper - upper-left),
// and red and blue are stored relative to green.
#include "unpack/filter_machine.h"
#include "unpack/standard_filters.h"

namespace {

inline int absolute(int v) { return v < 0 ? -v : v; }

inline int predict(int prev, int upper, int upperLeft) {
  // With pred = prev + upper - upperLeft: a = pred - prev, b = pred - upper,
  // a + b = pred - upperLeft.
  const int a = upper - upperLeft;
  const int b = prev - upperLeft;
  const int pa = absolute(a);
  const int pb = absolute(b);
  const int pc = absolute(a + b);
  // Selects rather than branches: which neighbour wins follows the picture,
  // not a pattern.
  const int r = pb <= pc ? upper : upperLeft;
  return pa <= pb && pa <= pc ? prev : r;
}

// The general routine: any stride, one channel after the other, exactly as
// the program runs (with a stride that is no multiple of 3 a channel also
// reads bytes of the others, written or not yet).
void rgbDecodeChannels(uint8_t* memory, uint32_t size, int32_t stride) {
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
}

// For a fixed upper and upper-left byte, which neighbour predict() picks is
// a matter of ranges of the left byte P: with a = upper - upperLeft and
// d = P - upperLeft, the left byte loses exactly when d lies strictly
// between -2a and a (a > 0) or between a and -2a (a < 0), never when a = 0;
// then upper wins when d >= -(a / 2) (a > 0) or d <= |a| / 2 (a < 0), else
// upper-left. These bounds depend only on the row above, so they are worked
// out for a stretch of bytes ahead (a loop the compiler vectorises), and the
// chain through the left neighbours keeps only two compares and two selects.
#if defined(__x86_64__)
struct RgbBounds {
  static constexpr uint32_t kBytes = 768;  // 256 pixels
  int16_t low[kBytes];     // first P of the range where P loses
  uint16_t width[kBytes];  // its length (0: P always wins)
  int16_t turn[kBytes];    // from this P on, `high` wins, below it `below`
  uint8_t high[kBytes];
  uint8_t below[kBytes];

  // up points at the upper bytes of the stretch; up[-3] must exist.
  void prepare(const uint8_t* up, uint32_t n) {
    // 16-bit arithmetic throughout, so that it runs 8 or 16 bytes a step.
    for (uint32_t j = 0; j < n; j++) {
      const int16_t u = up[j];
      const int16_t ul = up[int(j) - 3];
      const int16_t a = int16_t(u - ul);
      const int16_t m = a < 0 ? int16_t(-a) : a;
      const bool rising = a > 0;
      low[j] = int16_t(ul + 1 - (rising ? int16_t(m + m) : m));
      width[j] = uint16_t(3 * m - (m != 0));
      turn[j] = int16_t(rising ? int16_t(ul - (m >> 1)) : int16_t(ul + (m >> 1) + 1));
      high[j] = uint8_t(rising ? u : ul);
      below[j] = uint8_t(rising ? ul : u);
    }
  }

  // Masks rather than selects: compilers tend to turn these into branches,
  // which follow the picture and mispredict.
  int predict(uint32_t j, int p) const {
    const int leftLoses = -int(uint32_t(p - low[j]) < width[j]);
    const int other = below[j] ^ ((high[j] ^ below[j]) & -int(p >= turn[j]));
    return p ^ ((p ^ other) & leftLoses);
  }
};
#endif

// Rows of whole pixels (a stride that is a positive multiple of 3, as in
// every real picture): each channel reads only its own earlier bytes, so
// the three run side by side, pixel by pixel, with the same results.
void rgbDecodePixels(uint8_t* memory, uint32_t size, uint32_t stride) {
  uint8_t* const out = memory + size;
  // Each channel's bytes are stored one channel after the other.
  const uint8_t* in0 = memory;
  const uint8_t* in1 = in0 + (size + 2) / 3;
  const uint8_t* in2 = in1 + (size + 1) / 3;
  const uint32_t whole = size - size % 3;
  // Up to the second row (and in rows that are longer than the block)
  // each byte is predicted by the one to its left.
  const uint32_t firstRow = stride + 3 < whole ? stride + 3 : whole;
  int p0 = 0, p1 = 0, p2 = 0;
  uint32_t i = 0, k = 0;
  for (; i < firstRow; i += 3, k++) {
    out[i] = uint8_t(p0 = uint8_t(p0 - in0[k]));
    out[i + 1] = uint8_t(p1 = uint8_t(p1 - in1[k]));
    out[i + 2] = uint8_t(p2 = uint8_t(p2 - in2[k]));
  }
#if defined(__x86_64__)
  // A stretch no longer than the stride has all its upper bytes decoded
  // before it starts.
  RgbBounds bounds;
  const uint32_t stretch = stride < RgbBounds::kBytes ? stride : RgbBounds::kBytes;
  while (i < whole) {
    const uint32_t n = whole - i < stretch ? whole - i : stretch;
    bounds.prepare(out + i - stride, n);
    for (uint32_t j = 0; j < n; j += 3, k++) {
      out[i + j] = uint8_t(p0 = uint8_t(bounds.predict(j, p0) - in0[k]));
      out[i + j + 1] = uint8_t(p1 = uint8_t(bounds.predict(j + 1, p1) - in1[k]));
      out[i + j + 2] = uint8_t(p2 = uint8_t(bounds.predict(j + 2, p2) - in2[k]));
    }
    i += n;
  }
#else
  // With the few registers of 32-bit x86 the stretches spill and run
  // several times slower than predicting in place.
  for (; i < whole; i += 3, k++) {
    const uint8_t* up = out + i - stride;
    out[i] = uint8_t(p0 = uint8_t(predict(p0, up[0], up[-3]) - in0[k]));
    out[i + 1] = uint8_t(p1 = uint8_t(predict(p1, up[1], up[-2]) - in1[k]));
    out[i + 2] = uint8_t(p2 = uint8_t(predict(p2, up[2], up[-1]) - in2[k]));
  }
#endif
  // A last part pixel: one or two channels have a byte more.
  int prev[2] = {p0, p1};
  const uint8_t* in[2] = {in0, in1};
  for (uint32_t c = 0; i + c < size; c++) {
    int predictor = prev[c];
    if (i + c >= stride + 3) {
      const uint8_t* up = out + i + c - stride;
      predictor = predict(prev[c], up[0], up[-3]);
    }
    out[i + c] = uint8_t(predictor - in[c][k]);
  }
}

}  // namespace

void rgbDecode(uint8_t* memory, uint32_t size, int32_t stride, uint32_t redOffset) {
  const uint32_t out = size;  // output address
  if (stride >= 3 && stride % 3 == 0) {
    rgbDecodePixels(memory, size, uint32_t(stride));
  } else {
    rgbDecodeChannels(memory, size, stride);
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
