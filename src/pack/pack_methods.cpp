#include "pack/pack_methods.h"

#include <vector>

#include "pack/filter_select.h"
#include "pack/lz_encoder.h"

namespace {

// Methods 1..5 are the LZ encoder's levels. In a solid archive one encoder
// runs through every compressed entry, so each continues the previous one.
class LzPackEncoder : public PackEncoder {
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
  static constexpr size_t kHeadBytes = 65536;

  void decide() {
    plan_ = planFilter(filters_, head_.data(), head_.size(), entrySize_);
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
    if (!record.empty()) encoder_.addFilterRecord(std::move(record));
    encoder_.write(block_.data(), block_.size(), packed_);
    block_.clear();
  }

  void flush(PackSink& out) {
    if (!packed_.empty()) out.put(packed_.data(), packed_.size());
    packed_.clear();
  }

  LzEncoder encoder_;
  int level_;
  bool solid_;
  bool started_ = false;
  std::vector<uint8_t> packed_;
  FilterOption filters_;
  FilterRecordWriter records_;
  FilterPlan plan_;
  bool planned_ = false;
  uint64_t entrySize_ = 0;
  uint64_t offset_ = 0;
  std::vector<uint8_t> head_;
  std::vector<uint8_t> block_;
};

}  // namespace

std::unique_ptr<PackEncoder> createEncoder(int method, bool solid, std::string& whyNot) {
  return createEncoder(method, solid, FilterOption(), whyNot);
}

std::unique_ptr<PackEncoder> createEncoder(int method, bool solid, const FilterOption& filters,
                                           std::string& whyNot) {
  if (method < kLzMinLevel || method > kLzMaxLevel) {
    whyNot = "unknown method -m" + std::to_string(method) + " (use -m0 to -m5)";
    return nullptr;
  }
  return std::unique_ptr<PackEncoder>(new LzPackEncoder(method, solid, filters));
}
