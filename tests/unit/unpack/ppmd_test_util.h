// Helpers for the PPMd tests: a byte source over a vector for the range
// decoder, test data, and raw model streams (symbols only, no block header).
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pack/ppmd_encoder.h"
#include "unpack/bit_input.h"
#include "unpack/ppmd_model.h"

// Feeds the range decoder the way the LZ decoder's buffer does: the unread
// rest moves to the front and the buffer is topped up; zeros past the end.
class VectorBytes : public BitInput {
 public:
  explicit VectorBytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
    inPos = kBufferSize;
    fill();
  }
  static bool refill(void* self) {
    static_cast<VectorBytes*>(self)->fill();
    return true;
  }
  void attachTo(PpmRangeDecoder& rc) { rc.attach(this, &VectorBytes::refill, this); }
  size_t consumed() const { return pos_ - size_t(kBufferSize - inPos); }

 private:
  void fill() {
    int left = kBufferSize - inPos;
    std::memmove(buffer, buffer + inPos, size_t(left));
    for (int i = left; i < kBufferSize; i++) buffer[i] = pos_ < bytes_.size() ? bytes_[pos_++] : (pos_++, 0);
    inPos = 0;
  }
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
};

inline std::vector<uint8_t> ppmEncodeRaw(const std::vector<uint8_t>& data, int order, uint32_t memory,
                                         uint32_t* restarts = nullptr) {
  PpmModel model;
  std::vector<uint8_t> out;
  PpmRangeEncoder rc(&out);
  if (!model.start(order, memory)) return out;
  rc.init();
  for (uint8_t b : data)
    if (!model.encodeSymbol(rc, b)) return {};
  rc.flush();
  if (restarts) *restarts = model.restarts();
  return out;
}

inline std::vector<uint8_t> ppmDecodeRaw(const std::vector<uint8_t>& packed, size_t count, int order,
                                         uint32_t memory, uint32_t* restarts = nullptr) {
  PpmModel model;
  VectorBytes in(packed);
  PpmRangeDecoder rc;
  in.attachTo(rc);
  std::vector<uint8_t> out;
  if (!model.start(order, memory)) return out;
  rc.init();
  for (size_t i = 0; i < count; i++) {
    int c = model.decodeSymbol(rc);
    if (c < 0) break;
    out.push_back(uint8_t(c));
  }
  if (restarts) *restarts = model.restarts();
  return out;
}

// Text with the statistics of prose: words from a small vocabulary, so the
// model grows many contexts.
inline std::vector<uint8_t> ppmTestText(size_t size, uint32_t seed = 1) {
  static const char* words[] = {"the ", "model ", "context ", "of ", "symbol ", "escape ", "and ",
                                "memory ", "units ", "free ", "list ", "merge ", "order ", "byte ",
                                "range ", "coder ", "table ", "count ", "\n", ", ", ". "};
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  while (out.size() < size) {
    const char* w = words[rng() % (sizeof words / sizeof words[0])];
    out.insert(out.end(), w, w + std::strlen(w));
    if (rng() % 7 == 0) {
      // a number now and then: digits the vocabulary does not predict
      std::string n = std::to_string(rng() % 100000);
      out.insert(out.end(), n.begin(), n.end());
    }
  }
  out.resize(size);
  return out;
}

inline std::vector<uint8_t> ppmRandomBytes(size_t size, uint32_t seed = 7) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(size);
  for (auto& b : out) b = uint8_t(rng());
  return out;
}
