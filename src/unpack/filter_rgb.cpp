// 24-bit pixels: each byte is predicted from the same channel's left, upper
// and upper-left bytes (whichever is closest to left + upper - upper-left),
// and red and blue are stored relative to green.
#include <cstring>

#include "unpack/filter_machine.h"
#include "unpack/standard_filters.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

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
// out for a stretch of bytes ahead (8 bytes a vector step), and the
// chain through the left neighbours runs the three channels of a pixel in
// the lanes of one vector with three compares and a few masks.
#if defined(__x86_64__)
#define VYL_RGB_LANES 1
struct RgbBounds {
  static constexpr uint32_t kBytes = 768;  // 256 pixels
  // A vector read at the last pixel, and prepare() works 8 bytes at a time.
  static constexpr uint32_t kRoom = kBytes + 16;
  // P loses when lowBelow < P < highAbove.
  alignas(16) int16_t lowBelow[kRoom];
  alignas(16) int16_t highAbove[kRoom];
  // When P loses: for P > turnBelow the neighbour on the far side of the
  // range wins (upper when rising, else upper-left), below it the other.
  alignas(16) int16_t turnBelow[kRoom];
  // The stored byte, and the decoded byte for either winner: near - stored
  // and (far - stored) ^ (near - stored), as bytes.
  alignas(16) int16_t stored[kRoom];
  alignas(16) int16_t nearOut[kRoom];
  alignas(16) int16_t flipOut[kRoom];
  alignas(16) int16_t decoded[kRoom];

  // up points at the upper bytes of the stretch; up[-3] must exist, and
  // the bytes up to the next multiple of 8 are read (their results unused).
  // With m = |upper - upperLeft|, mn and mx the smaller and the larger of
  // the two: rising (upper > upperLeft), P loses between mn - 2m and mx,
  // else between mn and mx + 2m (an empty range when m = 0); the near
  // neighbour is always the smaller one.
  void prepare(const uint8_t* up, uint32_t n) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i byteMask = _mm_set1_epi16(0xFF);
    for (uint32_t j = 0; j < n; j += 8) {
      const __m128i u = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(up + j)), zero);
      const __m128i ul = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(up + j - 3)), zero);
      const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(stored + j));
      const __m128i rising = _mm_cmpgt_epi16(u, ul);
      const __m128i mn = _mm_min_epi16(u, ul);
      const __m128i mx = _mm_max_epi16(u, ul);
      const __m128i m = _mm_sub_epi16(mx, mn);
      const __m128i m2 = _mm_add_epi16(m, m);
      const __m128i half = _mm_srli_epi16(m, 1);
      // Rising: mn - half - 1 (mn + ~half); else mx + half.
      const __m128i turnRising = _mm_add_epi16(mn, _mm_xor_si128(half, _mm_set1_epi16(-1)));
      const __m128i turnFalling = _mm_add_epi16(mx, half);
      const __m128i nearByte = _mm_sub_epi16(mn, v);
      const __m128i farByte = _mm_sub_epi16(mx, v);
#define VYL_PUT(field, value) _mm_store_si128(reinterpret_cast<__m128i*>(field + j), value)
      VYL_PUT(lowBelow, _mm_sub_epi16(mn, _mm_and_si128(m2, rising)));
      VYL_PUT(highAbove, _mm_add_epi16(mx, _mm_andnot_si128(rising, m2)));
      VYL_PUT(turnBelow, _mm_xor_si128(turnFalling, _mm_and_si128(_mm_xor_si128(turnRising, turnFalling), rising)));
      VYL_PUT(nearOut, _mm_and_si128(nearByte, byteMask));
      VYL_PUT(flipOut, _mm_and_si128(_mm_xor_si128(nearByte, farByte), byteMask));
#undef VYL_PUT
    }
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
#if defined(VYL_RGB_LANES)
  // A stretch no longer than the stride has all its upper bytes decoded
  // before it starts.
  RgbBounds bounds = {};
  const uint32_t stretch = stride < RgbBounds::kBytes ? stride : RgbBounds::kBytes;
  const __m128i byteMask = _mm_set1_epi16(0xFF);
  __m128i p = _mm_setr_epi16(int16_t(p0), int16_t(p1), int16_t(p2), 0, 0, 0, 0, 0);
  while (i < whole) {
    const uint32_t n = whole - i < stretch ? whole - i : stretch;
    // A pixel's three stored bytes as one word; the fourth lane is the
    // next pixel's first, written again by it.
    for (uint32_t j = 0, x = k; j < n; j += 3, x++) {
      const uint64_t w = in0[x] | uint64_t(in1[x]) << 16 | uint64_t(in2[x]) << 32;
      std::memcpy(bounds.stored + j, &w, sizeof w);
    }
    bounds.prepare(out + i - stride, n);
    // Lanes 0-2 are the pixel's channels; the others carry whatever the
    // loads bring and are never used.
#define VYL_AT(field) _mm_loadu_si128(reinterpret_cast<const __m128i*>(bounds.field + j))
    for (uint32_t j = 0; j < n; j += 3) {
      const __m128i loses = _mm_and_si128(_mm_cmpgt_epi16(p, VYL_AT(lowBelow)), _mm_cmpgt_epi16(VYL_AT(highAbove), p));
      const __m128i other =
          _mm_xor_si128(VYL_AT(nearOut), _mm_and_si128(VYL_AT(flipOut), _mm_cmpgt_epi16(p, VYL_AT(turnBelow))));
      const __m128i left = _mm_and_si128(_mm_sub_epi16(p, VYL_AT(stored)), byteMask);
      p = _mm_xor_si128(left, _mm_and_si128(_mm_xor_si128(left, other), loses));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(bounds.decoded + j), p);
    }
#undef VYL_AT
    uint32_t j = 0;
    for (; j + 16 <= n; j += 16) {
      const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(bounds.decoded + j));
      const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(bounds.decoded + j + 8));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + j), _mm_packus_epi16(lo, hi));
    }
    for (; j < n; j++) out[i + j] = uint8_t(bounds.decoded[j]);
    i += n;
    k += n / 3;
  }
  alignas(16) int16_t last[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), p);
  p0 = last[0];
  p1 = last[1];
  p2 = last[2];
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

// Adds green back to red and blue in the output (size bytes at out) from
// the pixel at byte `first` on, 16 pixels a step; returns where the rest
// starts. Each step's neighbours are shifted in from its own three vectors
// (loading them again from the bytes just stored would stall).
#if defined(VYL_RGB_LANES)
uint64_t addGreenLanes(uint8_t* out, uint32_t size, uint64_t first) {
  // Over 48 bytes from a red byte: which take the byte after them (red)
  // and which the byte before them (blue), per vector.
  alignas(16) static const uint8_t kTakes[2][3][16] = {
      {{255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255},
       {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0},
       {0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0}},
      {{0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0},
       {0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0},
       {255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255}}};
  __m128i next[3], prev[3];
  for (int k = 0; k < 3; k++) {
    next[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(kTakes[0][k]));
    prev[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(kTakes[1][k]));
  }
  uint64_t i = first;
  for (; i + 48 <= size; i += 48) {
    __m128i* p = reinterpret_cast<__m128i*>(out + i);
    const __m128i v[3] = {_mm_loadu_si128(p), _mm_loadu_si128(p + 1), _mm_loadu_si128(p + 2)};
    // The green of the red byte at 15 is the next vector's first byte, and
    // of the blue byte at 32 the previous vector's last; the other edges
    // hold green bytes, which take nothing.
    const __m128i after[3] = {_mm_or_si128(_mm_srli_si128(v[0], 1), _mm_slli_si128(v[1], 15)),
                              _mm_srli_si128(v[1], 1), _mm_srli_si128(v[2], 1)};
    const __m128i before[3] = {_mm_slli_si128(v[0], 1), _mm_slli_si128(v[1], 1),
                               _mm_or_si128(_mm_slli_si128(v[2], 1), _mm_srli_si128(v[1], 15))};
    for (int k = 0; k < 3; k++) {
      const __m128i add = _mm_or_si128(_mm_and_si128(after[k], next[k]), _mm_and_si128(before[k], prev[k]));
      _mm_storeu_si128(p + k, _mm_add_epi8(v[k], add));
    }
  }
  return i;
}
#endif

}  // namespace

void rgbDecode(uint8_t* memory, uint32_t size, int32_t stride, uint32_t redOffset) {
  const uint32_t out = size;  // output address
  if (stride >= 3 && stride % 3 == 0) {
    rgbDecodePixels(memory, size, uint32_t(stride));
  } else {
    rgbDecodeChannels(memory, size, stride);
  }
  uint64_t i = redOffset;
#if defined(VYL_RGB_LANES)
  i = addGreenLanes(memory + out, size, i);
#endif
  for (; i + 2 < size; i += 3) {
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
