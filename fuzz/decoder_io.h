// Packed bytes from memory and a count of the decoded ones, for the decoder
// targets. Decoded bytes are not kept: a check on the count (never more than
// the file's size) is all the targets need, and reading them once, so that a
// pointer past the decoder's buffers shows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "unpack/unpack_io.h"

// Reads every byte of a range the way a writer would. The copy is checked
// as a whole by the address sanitizer, where a loop over the bytes would be
// traced byte by byte for coverage: most of a large output's time.
inline void readThrough(const uint8_t* bytes, size_t length) {
  static uint8_t sink[1 << 16];
  while (length) {
    const size_t n = length < sizeof sink ? length : sizeof sink;
    std::memcpy(sink, bytes, n);
    bytes += n;
    length -= n;
  }
}

class CountingIO : public UnpackIO {
 public:
  void setPacked(const uint8_t* data, size_t size) {
    data_ = data;
    size_ = size;
    pos_ = 0;
  }
  int readPacked(uint8_t* buffer, int count) override {
    size_t n = size_ - pos_;
    if (n > size_t(count)) n = size_t(count);
    if (n) std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    return int(n);
  }
  void writeUnpacked(const uint8_t* bytes, size_t length) override {
    readThrough(bytes, length);
    written += length;
  }
  uint64_t written = 0;

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
};

// Little-endian numbers from the control bytes at the start of an input.
inline uint32_t controlValue(const uint8_t* data, size_t bytes) {
  uint32_t v = 0;
  for (size_t i = 0; i < bytes; i++) v |= uint32_t(data[i]) << (8 * i);
  return v;
}
