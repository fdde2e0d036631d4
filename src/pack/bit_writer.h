// Bit writer for the maker: most significant bit first, the order the
// module's BitInput reads.
#pragma once
#include <cstdint>
#include <vector>

class BitWriter {
 public:
  // Appends the low n bits of value (n <= 32).
  void put(uint32_t value, int n) {
    if (n == 0) return;
    acc_ = (acc_ << n) | (uint64_t(value) & ((uint64_t(1) << n) - 1));
    count_ += n;
    while (count_ >= 8) {
      count_ -= 8;
      bytes_.push_back(uint8_t(acc_ >> count_));
    }
  }
  // Pads with zero bits up to the next byte boundary.
  void alignToByte() {
    if (count_ > 0) put(0, 8 - count_);
  }
  uint64_t bitCount() const { return uint64_t(bytes_.size()) * 8 + uint64_t(count_); }
  // Whole bytes written so far; takeBytes moves them out.
  std::vector<uint8_t>& bytes() { return bytes_; }
  void takeBytes(std::vector<uint8_t>& out) {
    out.insert(out.end(), bytes_.begin(), bytes_.end());
    bytes_.clear();
  }
  bool aligned() const { return count_ == 0; }

 private:
  uint64_t acc_ = 0;
  int count_ = 0;
  std::vector<uint8_t> bytes_;
};
