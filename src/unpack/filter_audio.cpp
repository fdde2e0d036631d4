// PCM audio: each channel's bytes are predicted by a small linear predictor
// over the last three deltas whose weights adapt every 32 samples, and the
// prediction error is stored.
#include "unpack/standard_filters.h"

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

}  // namespace

void audioDecode(uint8_t* memory, uint32_t size, int32_t channels) {
  if (channels <= 0) return;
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
