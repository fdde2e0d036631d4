// PCM audio: each channel's bytes are predicted by a small linear predictor
// over the last three deltas whose weights adapt every 32 samples, and the
// prediction error is stored.
#include "unpack/standard_filters.h"

#include <cstring>

// The lanes are built for x86-64 only: in the 32-bit module, which every
// installer carries, they would cost 3.5 KB of its size budget.
#if defined(__x86_64__)
#include <cpuid.h>
#include <tmmintrin.h>

#include <atomic>
#define VYL_AUDIO_LANES 1
#endif

namespace {

inline uint32_t absolute(int v) { return uint32_t(v < 0 ? -v : v); }

struct AudioChannel {
  int prev = 0;
  int prevDelta = 0;
  int D1 = 0, D2 = 0, D3 = 0;
  int K1 = 0, K2 = 0, K3 = 0;
  uint32_t dif[7] = {};
  uint32_t count = 0;

  // The prediction for the next byte (0..255).
  int predict() {
    D3 = D2;
    D2 = prevDelta - D1;
    D1 = prevDelta;
    uint32_t p = uint32_t(8 * prev) + uint32_t(K1 * D1) + uint32_t(K2 * D2) + uint32_t(K3 * D3);
    return int((p >> 3) & 0xFF);
  }

  // Takes the stored byte b after predict(); returns the decoded byte.
  uint8_t update(int pred, uint8_t b) {
    pred -= b;
    prevDelta = int(int8_t(uint8_t(pred - prev)));
    prev = pred;
    int D = int(int8_t(b)) * 8;
    dif[0] += absolute(D);
    dif[1] += absolute(D - D1);
    dif[2] += absolute(D + D1);
    dif[3] += absolute(D - D2);
    dif[4] += absolute(D + D2);
    dif[5] += absolute(D - D3);
    dif[6] += absolute(D + D3);
    if ((count & 0x1F) == 0) {
      int best = 0;
      for (int k = 1; k < 7; k++) {
        if (dif[k] < dif[best]) best = k;
      }
      for (uint32_t& d : dif) d = 0;
      switch (best) {
        case 1: if (K1 >= -16) K1--; break;
        case 2: if (K1 < 16) K1++; break;
        case 3: if (K2 >= -16) K2--; break;
        case 4: if (K2 < 16) K2++; break;
        case 5: if (K3 >= -16) K3--; break;
        case 6: if (K3 < 16) K3++; break;
        default: break;
      }
    }
    count++;
    return uint8_t(pred);
  }
};

#ifdef VYL_AUDIO_LANES
// Each channel's chain is a long one (multiplies, shifts and subtractions
// per byte), so the channels of a frame (up to 8) run side by side in the
// 16-bit lanes of one vector. Only bits 3 to 10 of the prediction sum
// matter, so 16-bit arithmetic gives the same bytes as 32-bit; the error
// sums of a 32-sample round stay below 32 * 1279 and fit in 16 bits too.
// Every channel has at least size / n samples; the lanes stop there and
// hand their exact state to the scalar code for the last part frame.
constexpr uint32_t kLaneSteps = 256;

// The sums as the vectors hold them: with kPaired (4 channels or fewer)
// sums 2, 4 and 6 are in the high halves of the vectors of 1, 3 and 5.
template <bool kPaired>
void collectSums(uint16_t (&raw)[7][8], uint16_t (&dif)[7][8]) {
  if (!kPaired) {
    std::memcpy(dif, raw, sizeof dif);
    return;
  }
  for (int c = 0; c < 4; c++) {
    dif[0][c] = raw[0][c];
    for (int j = 1; j < 7; j += 2) {
      dif[j][c] = raw[j][c];
      dif[j + 1][c] = raw[j][c + 4];
    }
  }
}

template <bool kPaired>
__attribute__((target("ssse3"))) void audioDecodeLanes(uint8_t* memory, uint32_t size, uint32_t n) {
  const uint8_t* in = memory;
  uint8_t* out = memory + size;
  const uint32_t steps = size / n;
  uint32_t start[8] = {};
  for (uint32_t c = 1; c < n; c++) start[c] = start[c - 1] + (size - (c - 1) + n - 1) / n;

  const __m128i zero = _mm_setzero_si128();
  // kPaired: the high half runs the same channels as the low half, with
  // D1, D2 and the weights that multiply them negated there, so that one
  // vector gives both D - x (low half) and D + x (high half) of an error
  // sum, and the products come out the same in both halves.
  const __m128i plusMinus = _mm_setr_epi16(1, 1, 1, 1, -1, -1, -1, -1);
  const __m128i lowBytes = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1);
  // delta is kept times 256 (`shifted`), as the chain's product wants it.
  __m128i prev = zero, shifted = zero, d1 = zero, d2 = zero;
  // The weights K1, K2, K3; the chain's (K1 + K2) * 256, -K2 and K3.
  __m128i w1 = zero, w2 = zero, w3 = zero, k12 = zero, k2neg = zero, k3 = zero;
  __m128i dif0 = zero, dif1 = zero, dif2 = zero, dif3 = zero, dif4 = zero, dif5 = zero, dif6 = zero;
  // Stored bytes as signed values times 8 (D): they give the same low byte
  // of the prediction when subtracted before its shift.
  alignas(16) int16_t samples[kLaneSteps][8] = {};

  for (uint32_t first = 0; first < steps; first += kLaneSteps) {
    const uint32_t count = steps - first < kLaneSteps ? steps - first : kLaneSteps;
    // This stretch's stored bytes, one frame per row: 8 steps of every
    // channel transposed at a time. The loads run up to 7 bytes past a
    // channel's bytes, into the next channel or the output; those rows are
    // not used.
    for (uint32_t s = 0; s < count; s += 8) {
      __m128i row[8];
      for (uint32_t c = 0; c < 8; c++) {
        const uint32_t channel = kPaired ? c % 4 : c;
        row[c] = channel < n ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + start[channel] + first + s))
                             : zero;
      }
      const __m128i t01 = _mm_unpacklo_epi8(row[0], row[1]), t23 = _mm_unpacklo_epi8(row[2], row[3]);
      const __m128i t45 = _mm_unpacklo_epi8(row[4], row[5]), t67 = _mm_unpacklo_epi8(row[6], row[7]);
      const __m128i u0 = _mm_unpacklo_epi16(t01, t23), u1 = _mm_unpackhi_epi16(t01, t23);
      const __m128i v0 = _mm_unpacklo_epi16(t45, t67), v1 = _mm_unpackhi_epi16(t45, t67);
      // Two steps' bytes each, then to the high byte and shifted down to
      // 8 times their signed value.
      const __m128i w[4] = {_mm_unpacklo_epi32(u0, v0), _mm_unpackhi_epi32(u0, v0), _mm_unpacklo_epi32(u1, v1),
                            _mm_unpackhi_epi32(u1, v1)};
      for (int k = 0; k < 4; k++) {
        _mm_store_si128(reinterpret_cast<__m128i*>(samples[s + 2 * k]), _mm_srai_epi16(_mm_unpacklo_epi8(zero, w[k]), 5));
        _mm_store_si128(reinterpret_cast<__m128i*>(samples[s + 2 * k + 1]),
                        _mm_srai_epi16(_mm_unpackhi_epi8(zero, w[k]), 5));
      }
    }
    for (uint32_t s = 0; s < count; s++) {
      const uint32_t frame = first + s;
      const __m128i d = _mm_load_si128(reinterpret_cast<const __m128i*>(samples[s]));
      // K1 D1 + K2 D2 + K3 D3 with D1 = delta, D2 = delta - d1, D3 = d2:
      // one product on the chain through delta, taken from the byte in
      // the high half (which skips the sign extension).
      const __m128i rest = _mm_add_epi16(_mm_mullo_epi16(k3, d2), _mm_mullo_epi16(k2neg, d1));
      const __m128i sum = _mm_add_epi16(rest, _mm_mulhi_epi16(shifted, k12));
      // The prediction is (8 prev + sum) >> 3, whose low byte is prev +
      // (sum >> 3): the next delta's low byte (pred - prev) needs no prev,
      // which keeps the adding of prev off the chain. Only low bytes count
      // from here on, as in the scalar code, so nothing is masked.
      const __m128i step = _mm_srli_epi16(_mm_sub_epi16(sum, d), 3);
      const __m128i pred = _mm_add_epi16(prev, step);

      // The error sums of this byte against D3 = d2 and the new D1, D2.
#define VYL_ADD_ABS(sums, x) sums = _mm_add_epi16(sums, _mm_abs_epi16(x))
      if (kPaired) {
        VYL_ADD_ABS(dif5, _mm_sub_epi16(d, d2));
        const __m128i delta = _mm_sign_epi16(_mm_srai_epi16(shifted, 8), plusMinus);
        d2 = _mm_sub_epi16(delta, d1);
        d1 = delta;
        VYL_ADD_ABS(dif0, d);
        VYL_ADD_ABS(dif1, _mm_sub_epi16(d, d1));
        VYL_ADD_ABS(dif3, _mm_sub_epi16(d, d2));
      } else {
        VYL_ADD_ABS(dif5, _mm_sub_epi16(d, d2));
        VYL_ADD_ABS(dif6, _mm_add_epi16(d, d2));
        const __m128i delta = _mm_srai_epi16(shifted, 8);
        d2 = _mm_sub_epi16(delta, d1);
        d1 = delta;
        VYL_ADD_ABS(dif0, d);
        VYL_ADD_ABS(dif1, _mm_sub_epi16(d, d1));
        VYL_ADD_ABS(dif2, _mm_add_epi16(d, d1));
        VYL_ADD_ABS(dif3, _mm_sub_epi16(d, d2));
        VYL_ADD_ABS(dif4, _mm_add_epi16(d, d2));
      }
#undef VYL_ADD_ABS

      shifted = _mm_slli_epi16(step, 8);
      prev = pred;
      const __m128i bytes = _mm_shuffle_epi8(pred, lowBytes);
      uint8_t* dst = out + frame * n;
      if (frame * n + 8 <= size) {
        // The bytes past this frame are written again by the next one.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), bytes);
      } else {
        alignas(16) uint8_t last[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(last), bytes);
        std::memcpy(dst, last, n);
      }

      if ((frame & 0x1F) == 0) {
        // Each lane's weights move towards its smallest sum (the first of
        // equal ones), as in AudioChannel::update. The sums are unsigned:
        // flipping the top bit orders them as signed values.
        const __m128i top = _mm_set1_epi16(-0x8000);
        __m128i sums[7] = {dif0, dif1, dif2, dif3, dif4, dif5, dif6};
        if (kPaired) {
          // Each sum in both halves, so that both move their weights alike.
          const __m128i both[3] = {dif1, dif3, dif5};
          for (int j = 0; j < 3; j++) {
            sums[2 * j + 1] = _mm_unpacklo_epi64(both[j], both[j]);
            sums[2 * j + 2] = _mm_unpackhi_epi64(both[j], both[j]);
          }
        }
        __m128i least = _mm_xor_si128(sums[0], top), best = zero;
        for (int j = 1; j < 7; j++) {
          const __m128i v = _mm_xor_si128(sums[j], top);
          const __m128i below = _mm_cmpgt_epi16(least, v);
          least = _mm_min_epi16(least, v);
          best = _mm_xor_si128(best, _mm_and_si128(_mm_xor_si128(best, _mm_set1_epi16(int16_t(j))), below));
        }
        // Odd: the weight goes down (not below -17), even: up (not above 16).
        const __m128i floor = _mm_set1_epi16(-17), ceiling = _mm_set1_epi16(16);
#define VYL_MOVE(w, down)                                                                                    \
  w = _mm_sub_epi16(_mm_add_epi16(w, _mm_and_si128(_mm_cmpeq_epi16(best, _mm_set1_epi16(down)),             \
                                                   _mm_cmpgt_epi16(w, floor))),                               \
                    _mm_and_si128(_mm_cmpeq_epi16(best, _mm_set1_epi16(down + 1)), _mm_cmpgt_epi16(ceiling, w)))
        VYL_MOVE(w1, 1);
        VYL_MOVE(w2, 3);
        VYL_MOVE(w3, 5);
#undef VYL_MOVE
        k12 = _mm_slli_epi16(_mm_add_epi16(w1, w2), 8);
        k2neg = _mm_sub_epi16(zero, w2);
        k3 = w3;
        if (kPaired) {
          k2neg = _mm_sign_epi16(k2neg, plusMinus);
          k3 = _mm_sign_epi16(k3, plusMinus);
        }
        dif0 = dif1 = dif2 = dif3 = dif4 = dif5 = dif6 = zero;
      }
    }
  }

  // The last part frame: channels below size % n have one sample more.
  if (steps * n == size) return;
  alignas(16) int16_t lanes[7][8];
  const __m128i state[7] = {prev, _mm_srai_epi16(shifted, 8), d1, d2, w1, w2, w3};
  for (int j = 0; j < 7; j++) _mm_store_si128(reinterpret_cast<__m128i*>(lanes[j]), state[j]);
  alignas(16) uint16_t raw[7][8], dif[7][8];
  const __m128i sums[7] = {dif0, dif1, dif2, dif3, dif4, dif5, dif6};
  for (int j = 0; j < 7; j++) _mm_store_si128(reinterpret_cast<__m128i*>(raw[j]), sums[j]);
  collectSums<kPaired>(raw, dif);
  for (uint32_t c = 0; c < size - steps * n; c++) {
    AudioChannel ch;
    ch.prev = lanes[0][c];
    ch.prevDelta = lanes[1][c];
    ch.D1 = lanes[2][c];
    ch.D2 = lanes[3][c];
    ch.K1 = lanes[4][c];
    ch.K2 = lanes[5][c];
    ch.K3 = lanes[6][c];
    for (int j = 0; j < 7; j++) ch.dif[j] = dif[j][c];
    ch.count = steps;
    // D3 is shifted out by predict() before it is used.
    int pred = ch.predict();
    out[steps * n + c] = ch.update(pred, in[start[c] + steps]);
  }
}

// The answer is kept in a plain atomic: a static initialised by a call would
// take the C++ runtime's guard, and with it its threads and exceptions, into
// the module.
bool haveLanes() {
  static std::atomic<int> known{-1};
  int lanes = known.load(std::memory_order_relaxed);
  if (lanes < 0) {
    unsigned eax, ebx, ecx, edx;
    lanes = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 9)) ? 1 : 0;
    known.store(lanes, std::memory_order_relaxed);
  }
  return lanes == 1;
}
#endif

}  // namespace

void audioDecode(uint8_t* memory, uint32_t size, int32_t channels) {
  if (channels <= 0) return;
#ifdef VYL_AUDIO_LANES
  // Short blocks are not worth filling the lanes for.
  if (channels >= 2 && channels <= 8 && size >= 64 * uint32_t(channels) && haveLanes()) {
    if (channels <= 4) audioDecodeLanes<true>(memory, size, uint32_t(channels));
    else audioDecodeLanes<false>(memory, size, uint32_t(channels));
    return;
  }
#endif
  const uint8_t* in = memory;
  uint8_t* out = memory + size;
  uint32_t step = uint32_t(channels);
  uint32_t used = step < size ? step : size;
  uint32_t src = 0;
  for (uint32_t c = 0; c < used; c++) {
    AudioChannel ch;
    for (uint64_t i = c; i < size; i += step) {
      int pred = ch.predict();
      out[i] = ch.update(pred, in[src++]);
    }
  }
}

void audioEncode(const uint8_t* in, uint8_t* out, uint32_t size, uint32_t channels) {
  if (int32_t(channels) <= 0) return;
  uint32_t used = channels < size ? channels : size;
  uint32_t dst = 0;
  for (uint32_t c = 0; c < used; c++) {
    AudioChannel ch;
    for (uint64_t i = c; i < size; i += channels) {
      int pred = ch.predict();
      uint8_t b = uint8_t(pred - in[i]);
      out[dst++] = b;
      ch.update(pred, b);
    }
  }
}
