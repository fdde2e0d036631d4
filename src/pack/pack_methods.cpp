#include "pack/pack_methods.h"

#include <stdexcept>
#include <vector>

#include "pack/lz_encoder.h"
#include "pack/ppmd_encoder.h"

namespace {

// The method byte of compressed entries that use PPMd: the best one.
constexpr int kPpmMethodLevel = kLzMaxLevel;

class BufferedPackEncoder : public PackEncoder {
 protected:
  void flush(PackSink& out) {
    if (!packed_.empty()) out.put(packed_.data(), packed_.size());
    packed_.clear();
  }
  std::vector<uint8_t> packed_;
};

// Methods 1..4 are the LZ encoder's levels. In a solid archive one encoder
// runs through every compressed entry, so each continues the previous one.
class LzPackEncoder : public BufferedPackEncoder {
 public:
  LzPackEncoder(int level, bool solid) : encoder_(level), level_(level), solid_(solid) {}

  uint8_t method() const override { return uint8_t(kMethodStore + level_); }
  uint8_t formatVersion() const override { return uint8_t(kLzVersion); }
  bool solid() const override { return solid_; }

  bool beginEntry(uint64_t, PackSink&) override {
    const bool continues = solid_ && started_;
    encoder_.beginFile(continues);
    started_ = true;
    return continues;
  }
  void consume(const uint8_t* data, size_t size, PackSink& out) override {
    encoder_.write(data, size, packed_);
    flush(out);
  }
  void endEntry(PackSink& out) override {
    encoder_.finishFile(packed_);
    flush(out);
  }

 private:
  LzEncoder encoder_;
  int level_;
  bool solid_;
  bool started_ = false;
};

class PpmPackEncoder : public BufferedPackEncoder {
 public:
  PpmPackEncoder(int order, int memoryMb, bool solid) : encoder_(order, memoryMb), solid_(solid) {}

  uint8_t method() const override { return uint8_t(kMethodStore + kPpmMethodLevel); }
  uint8_t formatVersion() const override { return uint8_t(kLzVersion); }
  bool solid() const override { return solid_; }

  bool beginEntry(uint64_t, PackSink&) override {
    const bool continues = solid_ && started_;
    if (!encoder_.beginFile(continues, packed_)) throw std::bad_alloc();
    started_ = true;
    return continues;
  }
  void consume(const uint8_t* data, size_t size, PackSink& out) override {
    encoder_.write(data, size, packed_);
    flush(out);
  }
  void endEntry(PackSink& out) override {
    encoder_.finishFile(packed_);
    if (!encoder_.ok()) throw std::runtime_error("the PPMd coder could not code an entry");
    flush(out);
  }

 private:
  PpmEncoder encoder_;
  bool solid_;
  bool started_ = false;
};

// -m5: each entry goes to PPMd when its first bytes look like text, else to
// LZ at its best level. The choice needs a look at the data, so an entry's
// first bytes are held back until there are enough of them (or the entry
// ends). In a solid archive the entries share one stream whose window and
// model must go on, so the first entry's choice holds for all.
class AutoPackEncoder : public PackEncoder {
 public:
  explicit AutoPackEncoder(bool solid)
      : lz_(kLzMaxLevel, solid),
        ppm_(PpmEncoder::kDefaultOrder, PpmEncoder::kDefaultMemoryMb, solid),
        solid_(solid) {}

  uint8_t method() const override { return uint8_t(kMethodStore + kLzMaxLevel); }
  uint8_t formatVersion() const override { return uint8_t(kLzVersion); }
  bool solid() const override { return solid_; }

  bool beginEntry(uint64_t, PackSink&) override {
    held_.clear();
    current_ = (solid_ && chosen_ != nullptr) ? chosen_ : nullptr;
    // Both encoders would say the same: the entry continues the stream when
    // the archive is solid and an entry came before.
    const bool continues = solid_ && started_;
    started_ = true;
    if (current_ != nullptr) current_->beginEntry(0, nullSink_);
    return continues;
  }
  void consume(const uint8_t* data, size_t size, PackSink& out) override {
    if (current_ != nullptr) {
      current_->consume(data, size, out);
      return;
    }
    held_.insert(held_.end(), data, data + size);
    if (held_.size() >= kSample) choose(out);
  }
  void endEntry(PackSink& out) override {
    if (current_ == nullptr) choose(out);
    current_->endEntry(out);
  }

 private:
  static constexpr size_t kSample = 64 * 1024;
  struct NullSink : PackSink {
    void put(const uint8_t*, size_t) override {}
  };

  void choose(PackSink& out) {
    current_ = looksLikeText(held_.data(), held_.size()) ? static_cast<PackEncoder*>(&ppm_)
                                                          : static_cast<PackEncoder*>(&lz_);
    if (chosen_ == nullptr) chosen_ = current_;
    current_->beginEntry(0, out);
    if (!held_.empty()) current_->consume(held_.data(), held_.size(), out);
    held_.clear();
  }

  LzPackEncoder lz_;
  PpmPackEncoder ppm_;
  bool solid_;
  bool started_ = false;
  PackEncoder* current_ = nullptr;
  PackEncoder* chosen_ = nullptr;
  std::vector<uint8_t> held_;
  NullSink nullSink_;
};

}  // namespace

bool looksLikeText(const uint8_t* data, size_t size) {
  if (size == 0) return false;
  size_t textual = 0, zeros = 0;
  for (size_t i = 0; i < size; i++) {
    uint8_t b = data[i];
    if ((b >= 0x20 && b < 0x7F) || b == '\n' || b == '\r' || b == '\t') textual++;
    // UTF-8 letters are text too; binary data has them as well, but never
    // without the control bytes and zeros counted against it.
    else if (b >= 0x80) textual++;
    if (b == 0) zeros++;
  }
  return zeros * 1000 <= size && textual * 100 >= size * 95;
}

std::unique_ptr<PackEncoder> createEncoder(int method, bool solid, std::string& whyNot) {
  if (method < kLzMinLevel || method > kLzMaxLevel) {
    whyNot = "unknown method -m" + std::to_string(method) + " (use -m0 to -m5)";
    return nullptr;
  }
  if (method == kLzMaxLevel) return std::unique_ptr<PackEncoder>(new AutoPackEncoder(solid));
  return std::unique_ptr<PackEncoder>(new LzPackEncoder(method, solid));
}

std::unique_ptr<PackEncoder> createPpmEncoder(int order, int memoryMb, bool solid) {
  return std::unique_ptr<PackEncoder>(new PpmPackEncoder(order, memoryMb, solid));
}
