#include "pack/pack_methods.h"

#include <stdexcept>
#include <vector>

#include "pack/filter_select.h"
#include "pack/lz_encoder.h"
#include "pack/ppmd_encoder.h"

namespace {

// The method byte of compressed entries that use PPMd: the best one.
constexpr int kPpmMethodLevel = kLzMaxLevel;
// The model -m5 gives text. A high order follows the long repeats of
// source and documentation (licence texts, headers that differ in a few
// lines) far better than order 8, at about the same speed and the same
// memory for the module.
constexpr int kAutoPpmOrder = 16;
constexpr int kAutoPpmMemoryMb = PpmEncoder::kDefaultMemoryMb;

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
  LzPackEncoder(int level, bool solid, const FilterOption& filters)
      : encoder_(level), level_(level), solid_(solid), filters_(filters) {
    // The fast levels look for no filter unless one is forced.
    if (level < 3 && filters_.mode == FilterOption::Auto) filters_.mode = FilterOption::Off;
  }

  uint8_t method() const override { return uint8_t(kMethodStore + level_); }
  uint8_t formatVersion() const override { return uint8_t(kLzVersion); }
  bool solid() const override { return solid_; }

  bool beginEntry(uint64_t size, PackSink&) override {
    const bool continues = solid_ && started_;
    encoder_.beginFile(continues);
    if (!continues) records_.reset();  // the decoder starts without filters
    started_ = true;
    entrySize_ = size;
    offset_ = 0;
    planned_ = filters_.mode == FilterOption::Off;
    plan_ = FilterPlan();
    head_.clear();
    block_.clear();
    return continues;
  }
  void consume(const uint8_t* data, size_t size, PackSink& out) override {
    if (!planned_) {
      // Look at the file's first bytes before anything is encoded.
      head_.insert(head_.end(), data, data + size);
      if (head_.size() < kHeadBytes && head_.size() < entrySize_) return;
      decide();
      std::vector<uint8_t> head;
      head.swap(head_);
      put(head.data(), head.size());
    } else {
      put(data, size);
    }
    flush(out);
  }
  // An entry of the same solid stream that another coder codes: see
  // LzEncoder::handOver. Its bytes still fill the decoder's window.
  void beginForeignEntry(PackSink& out) {
    const bool continues = solid_ && started_;
    encoder_.beginFile(continues);
    if (!continues) records_.reset();
    started_ = true;
    encoder_.handOver(packed_);
    flush(out);
  }
  void foreignBytes(const uint8_t* data, size_t size) { encoder_.addHistory(data, size); }

  void endEntry(PackSink& out) override {
    if (!planned_) {
      decide();
      std::vector<uint8_t> head;
      head.swap(head_);
      put(head.data(), head.size());
    }
    if (!block_.empty()) writeBlock();
    encoder_.finishFile(packed_);
    flush(out);
  }

 private:
  // The filter choice sees the same start of a file however its reader
  // cuts it into pieces.
  static constexpr size_t kHeadBytes = kFilterHeadBytes;

  void decide() {
    plan_ = planFilter(filters_, head_.data(), head_.size(), entrySize_, level_);
    planned_ = true;
  }
  // Sends bytes through the filter plan: the filtered range goes in blocks,
  // each behind its record.
  void put(const uint8_t* data, size_t size) {
    while (size > 0) {
      if (plan_.type == FilterNone || offset_ < plan_.start || offset_ >= plan_.end) {
        size_t n = size;
        if (plan_.type != FilterNone && offset_ < plan_.start && plan_.start - offset_ < n) {
          n = size_t(plan_.start - offset_);
        }
        encoder_.write(data, n, packed_);
        offset_ += n;
        data += n;
        size -= n;
        continue;
      }
      size_t room = plan_.blockSize - block_.size();
      if (plan_.end - offset_ < room) room = size_t(plan_.end - offset_);
      size_t n = size < room ? size : room;
      block_.insert(block_.end(), data, data + n);
      offset_ += n;
      data += n;
      size -= n;
      if (block_.size() == plan_.blockSize || offset_ == plan_.end) writeBlock();
    }
  }
  void writeBlock() {
    const uint64_t position = offset_ - block_.size();
    std::vector<uint8_t> record =
        records_.filterBlock(plan_, block_.data(), uint32_t(block_.size()), position);
    encoder_.setMatchPenalty(record.empty() ? 0 : plan_.matchPenalty);
    if (!record.empty()) encoder_.addFilterRecord(std::move(record));
    encoder_.write(block_.data(), block_.size(), packed_);
    block_.clear();
    if (offset_ >= plan_.end) encoder_.setMatchPenalty(0);
  }

  LzEncoder encoder_;
  int level_;
  bool solid_;
  bool started_ = false;
  FilterOption filters_;
  FilterRecordWriter records_;
  FilterPlan plan_;
  bool planned_ = false;
  uint64_t entrySize_ = 0;
  uint64_t offset_ = 0;
  std::vector<uint8_t> head_;
  std::vector<uint8_t> block_;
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
// ends). In a solid archive both coders share one stream, as the decoder
// does: LZ hands over to PPMd before a text entry, and the text still goes
// into LZ's window, so that later matches may reach into it; the PPMd model
// goes on from one text entry to the next.
class AutoPackEncoder : public PackEncoder {
 public:
  AutoPackEncoder(bool solid, const FilterOption& filters)
      : lz_(kLzMaxLevel, solid, filters),
        ppm_(kAutoPpmOrder, kAutoPpmMemoryMb, solid),
        solid_(solid) {}

  uint8_t method() const override { return uint8_t(kMethodStore + kLzMaxLevel); }
  uint8_t formatVersion() const override { return uint8_t(kLzVersion); }
  bool solid() const override { return solid_; }

  bool beginEntry(uint64_t size, PackSink&) override {
    held_.clear();
    size_ = size;
    current_ = nullptr;
    // Both encoders would say the same: the entry continues the stream when
    // the archive is solid and an entry came before.
    const bool continues = solid_ && started_;
    started_ = true;
    return continues;
  }
  void consume(const uint8_t* data, size_t size, PackSink& out) override {
    if (current_ != nullptr) {
      current_->consume(data, size, out);
      if (current_ == &ppm_ && solid_) lz_.foreignBytes(data, size);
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

  void choose(PackSink& out) {
    const bool text = looksLikeText(held_.data(), held_.size());
    current_ = text ? static_cast<PackEncoder*>(&ppm_) : static_cast<PackEncoder*>(&lz_);
    if (text && solid_) lz_.beginForeignEntry(out);
    current_->beginEntry(size_, out);
    if (!held_.empty()) {
      current_->consume(held_.data(), held_.size(), out);
      if (text && solid_) lz_.foreignBytes(held_.data(), held_.size());
    }
    held_.clear();
  }

  LzPackEncoder lz_;
  PpmPackEncoder ppm_;
  bool solid_;
  bool started_ = false;
  PackEncoder* current_ = nullptr;
  std::vector<uint8_t> held_;
  uint64_t size_ = 0;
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
  return createEncoder(method, solid, FilterOption(), whyNot);
}

std::unique_ptr<PackEncoder> createEncoder(int method, bool solid, const FilterOption& filters,
                                           std::string& whyNot) {
  if (method < kLzMinLevel || method > kLzMaxLevel) {
    whyNot = "unknown method -m" + std::to_string(method) + " (use -m0 to -m5)";
    return nullptr;
  }
  if (method == kLzMaxLevel) return std::unique_ptr<PackEncoder>(new AutoPackEncoder(solid, filters));
  return std::unique_ptr<PackEncoder>(new LzPackEncoder(method, solid, filters));
}

std::unique_ptr<PackEncoder> createPpmEncoder(int order, int memoryMb, bool solid) {
  return std::unique_ptr<PackEncoder>(new PpmPackEncoder(order, memoryMb, solid));
}
