// Byte sources and sinks of the maker. Archives are written to a seekable
// output (a file, or memory in tests) because a file block's header is
// completed after its data has gone out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Where packed bytes go. Encoders and ciphers write into one of these.
class PackSink {
 public:
  virtual ~PackSink() = default;
  virtual void put(const uint8_t* data, size_t size) = 0;
};

// The archive's destination. Failures throw std::runtime_error.
class PackOutput : public PackSink {
 public:
  virtual uint64_t position() = 0;
  virtual void seek(uint64_t position) = 0;
  // Cuts the output at the current position (after a rewritten tail).
  virtual void truncateHere() = 0;
};

// One input file's content, read front to back (again after rewind).
class PackInput {
 public:
  virtual ~PackInput() = default;
  // Reads up to size bytes; 0 at the end. Failures throw std::runtime_error.
  virtual size_t read(uint8_t* buffer, size_t size) = 0;
  virtual void rewind() = 0;
};

class MemoryOutput : public PackOutput {
 public:
  std::vector<uint8_t> bytes;
  void put(const uint8_t* data, size_t size) override {
    if (pos_ + size > bytes.size()) bytes.resize(pos_ + size);
    for (size_t i = 0; i < size; i++) bytes[pos_ + i] = data[i];
    pos_ += size;
  }
  uint64_t position() override { return pos_; }
  void seek(uint64_t position) override { pos_ = size_t(position); }
  void truncateHere() override { bytes.resize(pos_); }

 private:
  size_t pos_ = 0;
};

class MemoryInput : public PackInput {
 public:
  explicit MemoryInput(std::vector<uint8_t> data) : data_(std::move(data)) {}
  size_t read(uint8_t* buffer, size_t size) override {
    size_t n = data_.size() - pos_ < size ? data_.size() - pos_ : size;
    for (size_t i = 0; i < n; i++) buffer[i] = data_[pos_ + i];
    pos_ += n;
    return n;
  }
  void rewind() override { pos_ = 0; }

 private:
  std::vector<uint8_t> data_;
  size_t pos_ = 0;
};
