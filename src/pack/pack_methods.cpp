#include "pack/pack_methods.h"

#include <vector>

#include "pack/lz_encoder.h"

namespace {

// Methods 1..5 are the LZ encoder's levels. In a solid archive one encoder
// runs through every compressed entry, so each continues the previous one.
class LzPackEncoder : public PackEncoder {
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
  void flush(PackSink& out) {
    if (!packed_.empty()) out.put(packed_.data(), packed_.size());
    packed_.clear();
  }

  LzEncoder encoder_;
  int level_;
  bool solid_;
  bool started_ = false;
  std::vector<uint8_t> packed_;
};

}  // namespace

std::unique_ptr<PackEncoder> createEncoder(int method, bool solid, std::string& whyNot) {
  if (method < kLzMinLevel || method > kLzMaxLevel) {
    whyNot = "unknown method -m" + std::to_string(method) + " (use -m0 to -m5)";
    return nullptr;
  }
  return std::unique_ptr<PackEncoder>(new LzPackEncoder(method, solid));
}
