// Memory-backed UnpackIO for decoder tests: packed bytes from a vector,
// optionally in small pieces, decoded bytes collected in another.
#pragma once
#include <algorithm>
#include <cstring>
#include <vector>

#include "unpack/unpack_io.h"

// Feeds packed bytes from a vector in reads capped by maxRead, and appends every unpacked write to
// out.
class MemoryIO : public UnpackIO {
 public:
  explicit MemoryIO(std::vector<uint8_t> packed, int maxRead = 1 << 30)
      : packed_(std::move(packed)), maxRead_(maxRead) {}

  // Records each requested count in reads, failed reads too; with failReads set it returns -1,
  // otherwise it copies the smallest of count, maxRead and the bytes left (64 asked, maxRead 4, 10
  // left gives 4), and returns 0 once the data is used up.
  int readPacked(uint8_t* buffer, int count) override {
    reads.push_back(count);
    if (failReads) return -1;
    size_t n = std::min<size_t>({size_t(count), size_t(maxRead_), packed_.size() - pos_});
    if (n) std::memcpy(buffer, packed_.data() + pos_, n);
    pos_ += n;
    return int(n);
  }
  void writeUnpacked(const uint8_t* bytes, size_t length) override {
    out.insert(out.end(), bytes, bytes + length);
  }
  // Rewinds to the start of the new data; out and reads are kept.
  void setPacked(std::vector<uint8_t> packed) {
    packed_ = std::move(packed);
    pos_ = 0;
  }

  std::vector<uint8_t> out;
  std::vector<int> reads;
  bool failReads = false;

 private:
  std::vector<uint8_t> packed_;
  size_t pos_ = 0;
  int maxRead_;
};
