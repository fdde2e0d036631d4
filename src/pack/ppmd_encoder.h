// The maker's PPMd coder: the shared PpmModel driven by a range encoder that
// mirrors the module's PpmRangeDecoder, wrapped in the block header and the
// escape codes the LZ decoder reads.
//
// Use: beginFile(continues), write() the file's bytes, finishFile(). Each
// file's packed data stands alone: a block header (a fresh model, or the
// model of the previous file going on), the coded bytes, the end-of-file
// escape and the coder's last four bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "unpack/ppmd_model.h"

class PpmRangeEncoder {
 public:
  explicit PpmRangeEncoder(std::vector<uint8_t>* out = nullptr) : out_(out) {}
  void setOutput(std::vector<uint8_t>* out) { out_ = out; }
  void init() {
    low_ = 0;
    range_ = 0xFFFFFFFFu;
  }
  void encode(uint32_t lowCount, uint32_t highCount, uint32_t total) {
    range_ /= total;
    low_ += lowCount * range_;
    range_ *= highCount - lowCount;
    normalize();
  }
  void encodeShift(uint32_t lowCount, uint32_t highCount, int bits) {
    range_ >>= bits;
    low_ += lowCount * range_;
    range_ *= highCount - lowCount;
    normalize();
  }
  void flush() {
    for (int i = 0; i < 4; i++) {
      out_->push_back(uint8_t(low_ >> 24));
      low_ <<= 8;
    }
  }
  // A total larger than the range would leave nothing to code with.
  bool failed() const { return range_ == 0; }

 private:
  void normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= (1u << 24)) {
        if (range_ >= (1u << 15)) break;
        range_ = (0u - low_) & ((1u << 15) - 1);
      }
      out_->push_back(uint8_t(low_ >> 24));
      range_ <<= 8;
      low_ <<= 8;
    }
  }
  std::vector<uint8_t>* out_;
  uint32_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
};

// The orders a block header can name: 2 to 16, then 19 to 64 in steps of 3.
// Other orders are taken down to the nearest one it can.
int ppmCodableOrder(int order);

class PpmEncoder {
 public:
  static constexpr int kDefaultOrder = 8;
  static constexpr int kDefaultMemoryMb = 64;

  // order 2..64, memory 1..256 MB.
  PpmEncoder(int order = kDefaultOrder, int memoryMb = kDefaultMemoryMb);

  // False when the model memory cannot be had.
  bool beginFile(bool continues, std::vector<uint8_t>& out);
  void write(const uint8_t* data, size_t size, std::vector<uint8_t>& out);
  void finishFile(std::vector<uint8_t>& out);
  // One model symbol as it stands, for the escape codes (the escape byte
  // followed by 0 for new LZ tables, 4 or 5 for a match, ...).
  void writeSymbol(int symbol, std::vector<uint8_t>& out);
  // Ends the block so that other data (LZ tables) can follow: the coder's
  // last four bytes, after an escape and 0 were written.
  void flush(std::vector<uint8_t>& out);
  int escape() const { return escape_; }
  // False once a symbol could not be coded; the packed data is then unusable.
  bool ok() const { return ok_; }

  int order() const { return order_; }
  int memoryMb() const { return memoryMb_; }
  const PpmModel& model() const { return model_; }

 private:
  void put(int symbol);

  PpmModel model_;
  PpmRangeEncoder rc_;
  int order_;
  int memoryMb_;
  int escape_ = 2;
  bool started_ = false;
  bool ok_ = true;
};
