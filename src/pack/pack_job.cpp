#include "pack/pack_job.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "pack/standard_programs.h"
#include "unpack/crc32.h"

std::string archiveNameForPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string current;
  auto flush = [&]() {
    if (!current.empty() && current != "." && current != "..") parts.push_back(current);
    current.clear();
  };
  for (char c : path) {
    if (c == '/' || c == '\\')
      flush();
    else
      current.push_back(c);
  }
  flush();
  // A drive ("C:") names a disk, not a folder to recreate.
  if (!parts.empty() && parts[0].size() == 2 && parts[0][1] == ':') parts.erase(parts.begin());
  std::string name;
  for (const std::string& p : parts) {
    if (!name.empty()) name.push_back('\\');
    name += p;
  }
  return name;
}

namespace {

struct Collector {
  uint64_t skipDevice, skipIndex;
  CollectResult result;
  std::set<std::string> names;
  std::vector<std::pair<uint64_t, uint64_t>> openFolders;  // ancestors, against link loops

  void add(const std::string& source, const std::string& name, const SourceInfo& info) {
    if (!names.insert(name).second) {
      result.warnings.push_back("skipped " + source + ": the name " + name +
                                " is in the archive already");
      return;
    }
    result.items.push_back(PackItem{source, name, info});
  }

  void walk(const std::string& source, const std::string& name, const SourceInfo& info) {
    if (info.device == skipDevice && info.index == skipIndex) return;
    if (info.isSpecial) {
      result.warnings.push_back("skipped " + source + ": not a regular file");
      return;
    }
    if (!info.isDirectory) {
      add(source, name, info);
      return;
    }
    const std::pair<uint64_t, uint64_t> id(info.device, info.index);
    if (std::find(openFolders.begin(), openFolders.end(), id) != openFolders.end()) {
      result.warnings.push_back("skipped " + source + ": it leads back into a folder above it");
      return;
    }
    openFolders.push_back(id);
    std::vector<std::string> children = listFolder(source);
    std::sort(children.begin(), children.end());
    std::string prefix = source;
    if (!prefix.empty() && prefix.back() != '/' && prefix.back() != nativeSeparator())
      prefix.push_back(nativeSeparator());
    for (const std::string& child : children) {
      const std::string childSource = prefix + child;
      SourceInfo childInfo;
      // Gone since the listing (a temporary file): nothing to add.
      if (!statSource(childSource, childInfo)) continue;
      walk(childSource, name.empty() ? child : name + "\\" + child, childInfo);
    }
    openFolders.pop_back();
    if (!name.empty()) add(source, name, info);
  }
};

}  // namespace

CollectResult collectItems(const std::vector<std::string>& paths, uint64_t skipDevice,
                           uint64_t skipIndex) {
  Collector c{skipDevice, skipIndex, {}, {}, {}};
  for (const std::string& path : paths) {
    SourceInfo info;
    if (!statSource(path, info)) throw InputError("cannot find " + path);
    const std::string name = archiveNameForPath(path);
    if (name.empty() && !info.isDirectory)
      throw std::runtime_error("cannot store " + path + " under a name of its own");
    c.walk(path, name, info);
  }
  return std::move(c.result);
}

unsigned defaultPackThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

namespace {

// Tables the encoders build on first use, built here before any worker
// runs so that the workers only read them.
void buildSharedTables() {
  uint8_t bytes[512] = {};
  crc32Update(0xFFFFFFFFu, bytes, sizeof bytes);
  for (uint32_t t = 0; t < 8; t++) standardProgramCode(StandardFilterType(t));
}

// Worker threads that pack the files of a list ahead of the writer. Files
// are started in list order, each by the next free worker with its own
// encoder, and handed to the writer in list order.
class PackPool {
 public:
  PackPool(const std::vector<PackItem>& items, const ParallelPacking& p) : items_(items), p_(p) {
    for (size_t i = 0; i < items.size(); i++) {
      const SourceInfo& info = items[i].info;
      const bool packs = !info.isDirectory && info.size > 0 && info.size <= p.maxPreparedSize;
      orderOf_.push_back(packs ? order_.size() : SIZE_MAX);
      if (packs) order_.push_back(i);
    }
    slots_.resize(order_.size());
    buildSharedTables();
    const size_t workers = std::min<size_t>(p.threads, order_.size());
    try {
      for (size_t t = 0; t < workers; t++) threads_.emplace_back([this] { work(); });
    } catch (...) {
      stopAll();
      throw;
    }
  }
  ~PackPool() { stopAll(); }

  // Whether item i is packed here (else the writer streams it itself).
  bool packs(size_t i) const { return orderOf_[i] != SIZE_MAX; }

  // Waits for item i's packed data; throws what packing it threw. Items
  // are taken in list order.
  PreparedData take(size_t i) {
    std::unique_lock<std::mutex> lock(m_);
    const size_t k = orderOf_[i];
    if (k != taken_) throw std::logic_error("packed items taken out of order");
    doneCv_.wait(lock, [&] { return slots_[k].done; });
    Slot slot = std::move(slots_[k]);
    held_ -= cost(k);
    taken_++;
    workCv_.notify_all();
    lock.unlock();
    if (slot.error) std::rethrow_exception(slot.error);
    return std::move(slot.data);
  }

 private:
  struct Slot {
    bool done = false;
    PreparedData data;
    std::exception_ptr error;
  };

  // Bytes held for item k until the writer takes it: the input and the
  // packed data of at most the same size.
  uint64_t cost(size_t k) const { return 2 * items_[order_[k]].info.size; }
  bool mayStart() const {
    if (next_ >= order_.size()) return false;
    if (next_ - taken_ >= kMaxAhead) return false;
    return held_ == 0 || held_ + cost(next_) <= p_.memoryBudget;
  }

  void work() {
    std::unique_ptr<PackEncoder> encoder;
    for (;;) {
      std::unique_lock<std::mutex> lock(m_);
      workCv_.wait(lock, [&] { return stop_ || next_ >= order_.size() || mayStart(); });
      if (stop_ || next_ >= order_.size()) return;
      const size_t k = next_++;
      held_ += cost(k);
      lock.unlock();

      Slot slot;
      try {
        if (!encoder) encoder = p_.makeEncoder();
        const PackItem& item = items_[order_[k]];
        std::unique_ptr<PackInput> input = openInputFile(item.sourcePath);
        slot.data = prepareData(*encoder, *input, item.info.size);
      } catch (...) {
        slot.error = std::current_exception();
        encoder.reset();  // its state is unknown after a failure
      }
      slot.done = true;
      lock.lock();
      slots_[k] = std::move(slot);
      doneCv_.notify_all();
    }
  }

  void stopAll() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    workCv_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  static constexpr size_t kMaxAhead = 4096;

  const std::vector<PackItem>& items_;
  ParallelPacking p_;
  std::vector<size_t> order_;    // the items packed here, in list order
  std::vector<size_t> orderOf_;  // item index -> place in order_, or SIZE_MAX
  std::vector<Slot> slots_;
  size_t next_ = 0;   // next place a worker starts
  size_t taken_ = 0;  // next place the writer takes
  uint64_t held_ = 0;
  bool stop_ = false;
  std::mutex m_;
  std::condition_variable workCv_, doneCv_;
  std::vector<std::thread> threads_;
};

EntryMeta metaFor(const PackItem& item) {
  EntryMeta meta;
  meta.name = item.archiveName;
  meta.attributes = item.info.attributes;
  if (item.info.unixMode) {
    meta.hostSystem = kHostUnix;
    meta.attributes = item.info.unixMode;
  }
  meta.modified = item.info.modified;
  meta.created = item.info.created;
  // The access time is left out: reading the file to pack it changes
  // it, so two runs over the same files would differ.
  return meta;
}

}  // namespace

void writeItems(ArchiveWriter& writer, const std::vector<PackItem>& items,
                const std::function<void(const PackItem&)>& onItem, bool ntfsData,
                const ParallelPacking* parallel) {
  std::unique_ptr<PackPool> pool;
  PackEncoder* encoder = writer.encoder();
  if (parallel && parallel->threads > 1 && parallel->makeEncoder && encoder && !encoder->solid())
    pool.reset(new PackPool(items, *parallel));
  for (size_t i = 0; i < items.size(); i++) {
    const PackItem& item = items[i];
    if (onItem) onItem(item);
    const EntryMeta meta = metaFor(item);
    if (item.info.isDirectory) {
      writer.addDirectory(meta);
      continue;
    }
    if (pool && pool->packs(i)) {
      const PreparedData data = pool->take(i);
      writer.addPreparedFile(meta, data, item.info.size);
    } else {
      std::unique_ptr<PackInput> input = openInputFile(item.sourcePath);
      writer.addFile(meta, *input, item.info.size);
    }
    if (ntfsData) {
      const std::vector<uint8_t> descriptor = readSecurityDescriptor(item.sourcePath);
      if (!descriptor.empty()) {
        MemoryInput in(descriptor);
        writer.addService(kServiceSecurity, {}, in, descriptor.size());
      }
      for (const AlternateStream& s : listAlternateStreams(item.sourcePath)) {
        std::vector<uint8_t> name;
        for (char16_t c : s.name) {
          name.push_back(uint8_t(c));
          name.push_back(uint8_t(c >> 8));
        }
        std::unique_ptr<PackInput> stream = openInputFile(s.path);
        writer.addService(kServiceStream, name, *stream, s.size);
      }
    }
  }
}
