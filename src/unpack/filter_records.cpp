/*
 * Keeps the filter definitions read from packed data and the queue of their pending applications,
 * and runs the applications on window bytes once their blocks are complete. addFilter parses one
 * filter record: it creates or reuses a definition and queues a new application with its block
 * position, registers and global data. flush walks the queue in order, writing plain bytes between
 * blocks and each application's output, and feeds chained applications on the same block with the
 * previous output. runApplication carries a filter's kept data from one run to the next through
 * its definition. All of them share one FilterMachine, whose memory holds each output only until
 * the next run.
 */
#include "unpack/filter_records.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Grows an array by a quarter of its size plus 32 entries when full.
template <typename T>
bool makeRoom(T*& block, uint32_t count, uint32_t& capacity) {
  // Grows once count has reached capacity, so one more entry fits: capacity 0 becomes 32, and 64
  // becomes 112.
  if (count < capacity) return true;
  uint32_t want = capacity + capacity / 4 + 32;
  void* grown = std::realloc(block, size_t(want) * sizeof(T));
  if (grown == nullptr) return false;
  block = static_cast<T*>(grown);
  capacity = want;
  return true;
}

// Little-endian, the order in which the machine reads its global fields.
void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

FilterRecord* newRecord() { return new (std::nothrow) FilterRecord(); }

}  // namespace

FilterSet::~FilterSet() {
  discardAll();
  std::free(defined_);
  std::free(pending_);
  std::free(savedLengths_);
}

// Deletes every definition and queued application. The arrays and their capacities stay for reuse.
void FilterSet::discardAll() {
  for (uint32_t i = 0; i < definedCount_; i++) delete defined_[i];
  for (uint32_t i = 0; i < pendingCount_; i++) delete pending_[i];
  definedCount_ = 0;
  pendingCount_ = 0;
  savedCount_ = 0;
  lastFilter_ = 0;
}

// Leaves a null gap so that queue indices stay valid during a flush; addFilter closes the gaps
// later.
void FilterSet::dropPending(uint32_t slot) {
  delete pending_[slot];
  pending_[slot] = nullptr;
}

bool FilterSet::addFilter(uint8_t firstByte, const uint8_t* record, uint32_t length,
                          uint32_t writePos, uint32_t flushedPos) {
  if (!machine.init() || !record_.valid()) {
    outOfMemory = true;
    return false;
  }
  // The record's own reader; past its bytes it reads zeros.
  if (length > kMaxRecordBytes) length = kMaxRecordBytes;
  if (record != record_.buffer) std::memcpy(record_.buffer, record, length);
  std::memset(record_.buffer + length, 0, kMaxRecordBytes + BitInput::kBufferSlack - length);
  record_.initBitInput();
  BitInput& in = record_;
  auto roomFor = [&]() { return in.inPos + 3 < int32_t(kMaxRecordBytes); };

  // Without bit 0x80 the record reuses the last filter number. With it, a read number of 0
  // discards everything and selects filter 0, and a number k selects filter k - 1.
  uint32_t n = lastFilter_;
  if (firstByte & 0x80) {
    n = readFilterNumber(in);
    if (n == 0) discardAll();
    else n--;
  }
  // A number equal to the count of definitions defines a new filter; any larger number rejects the
  // record.
  if (n > definedCount_ || n > savedCount_) return false;
  lastFilter_ = n;
  const bool isNew = n == definedCount_;

  FilterRecord* def;
  if (isNew) {
    if (n >= kMaxFilters) return false;
    if (!makeRoom(defined_, definedCount_, definedCapacity_) ||
        !makeRoom(savedLengths_, savedCount_, savedCapacity_) || (def = newRecord()) == nullptr) {
      outOfMemory = true;
      return false;
    }
    defined_[definedCount_++] = def;
    savedLengths_[savedCount_++] = 0;
  } else {
    def = defined_[n];
    // Each reuse raises the run count, which the program sees in R[5] and in the exec count field.
    def->execCount++;
  }

  FilterRecord* app = newRecord();
  if (app == nullptr) {
    outOfMemory = true;
    return false;
  }
  app->parentFilter = n;
  app->execCount = def->execCount;
  // Close the gaps, keeping the order, and queue the application last.
  uint32_t kept = 0;
  for (uint32_t i = 0; i < pendingCount_; i++) {
    if (pending_[i] != nullptr) pending_[kept++] = pending_[i];
  }
  pendingCount_ = kept;
  if (!makeRoom(pending_, pendingCount_, pendingCapacity_)) {
    delete app;
    outOfMemory = true;
    return false;
  }
  pending_[pendingCount_++] = app;

  // The block start is an offset from the write position, plus 258 when bit 0x40 is set, wrapped
  // to 22 bits. The length is read when bit 0x20 is set, otherwise the filter's last length is
  // reused, and it becomes the new saved length.
  uint32_t start = readFilterNumber(in);
  if (firstByte & 0x40) start += 258;
  app->blockStart = (start + writePos) & 0x3FFFFF;
  app->blockLength = (firstByte & 0x20) ? readFilterNumber(in) : savedLengths_[n];
  // Marks a block that starts at or beyond the distance from the write position forward to the
  // flushed position. flush skips such an application once.
  app->nextWindow = writePos != flushedPos && start >= ((flushedPos - writePos) & 0x3FFFFF);
  savedLengths_[n] = app->blockLength;

  uint32_t* regs = app->program.initialRegisters;
  std::memset(app->program.initialRegisters, 0, sizeof app->program.initialRegisters);
  // Defaults are R[3] the global area address, R[4] the block length and R[5] the run count. Bit
  // 0x10 adds a 7-bit mask, and each set bit i replaces R[i] with a read number.
  regs[3] = kVmGlobalAddress;
  regs[4] = app->blockLength;
  regs[5] = app->execCount;
  if (firstByte & 0x10) {
    uint32_t mask = in.readBits(7);
    for (int i = 0; i < 7; i++) {
      if (mask & (1u << i)) regs[i] = readFilterNumber(in);
    }
  }

  // Only new definitions carry code. Each byte read stops a few bytes short of the record buffer's
  // end, so truncated code rejects the record.
  if (isNew) {
    uint32_t codeSize = readFilterNumber(in);
    if (codeSize == 0 || codeSize > kMaxCodeSize) return false;
    uint8_t* code = static_cast<uint8_t*>(std::malloc(codeSize));
    if (code == nullptr) {
      outOfMemory = true;
      return false;
    }
    for (uint32_t i = 0; i < codeSize; i++) {
      if (!roomFor()) {
        std::free(code);
        return false;
      }
      code[i] = uint8_t(in.readBits(8));
    }
    bool prepared = machine.prepareProgram(code, codeSize, def->program);
    std::free(code);
    if (!prepared) {
      outOfMemory = true;
      return false;
    }
  }

  // Applications run their definition's instructions without copying them. Static data is copied
  // only when it is smaller than the global area.
  app->program.shared = def->program.instructions;
  app->program.sharedCount = def->program.instructionCount;
  uint32_t staticSize = def->program.staticData.size;
  if (staticSize > 0 && staticSize < kVmGlobalSize &&
      !app->program.staticData.assign(def->program.staticData.data, staticSize)) {
    outOfMemory = true;
    return false;
  }

  FilterBytes& global = app->program.globalData;
  if (global.size < kVmFixedGlobalSize && !global.resize(kVmFixedGlobalSize)) {
    outOfMemory = true;
    return false;
  }
  // The fixed fields hold R[0] to R[6] at offsets 0 to 0x18, then the block length, an output
  // address of 0 and the exec count. The keep size and everything after it are zeroed.
  for (int i = 0; i < 7; i++) put32(global.data + 4 * i, regs[i]);
  put32(global.data + kVmGlobalBlockLength, app->blockLength);
  put32(global.data + kVmGlobalOutputAddress, 0);
  put32(global.data + kVmGlobalExecCount, app->execCount);
  std::memset(global.data + kVmGlobalKeepSize, 0, kVmFixedGlobalSize - kVmGlobalKeepSize);

  // Bit 0x08 adds up to kVmKeptDataLimit bytes of global data after the fixed fields.
  if (firstByte & 0x08) {
    if (!roomFor()) return false;
    uint32_t dataSize = readFilterNumber(in);
    if (dataSize > kVmKeptDataLimit) return false;
    if (global.size < dataSize + kVmFixedGlobalSize && !global.resize(dataSize + kVmFixedGlobalSize)) {
      outOfMemory = true;
      return false;
    }
    for (uint32_t i = 0; i < dataSize; i++) {
      if (!roomFor()) return false;
      global.data[kVmFixedGlobalSize + i] = uint8_t(in.readBits(8));
    }
  }
  return true;
}

// The data the definition kept from its previous run goes in after the fixed fields, and R[6] and
// both file position fields get filePos. After the run, whatever the program asked to keep
// replaces the definition's kept data, or clears it when nothing was kept. An out-of-range
// definition index runs the application without kept data.
bool FilterSet::runApplication(FilterRecord& app, uint64_t filePos) {
  FilterRecord* def = app.parentFilter < definedCount_ ? defined_[app.parentFilter] : nullptr;
  FilterBytes& global = app.program.globalData;
  if (global.size < kVmFixedGlobalSize && !global.resize(kVmFixedGlobalSize)) return false;
  // Data the filter kept from its previous run.
  if (def != nullptr && def->program.globalData.size > kVmFixedGlobalSize) {
    uint32_t size = def->program.globalData.size;
    if (global.size < size && !global.resize(size)) return false;
    std::memcpy(global.data + kVmFixedGlobalSize, def->program.globalData.data + kVmFixedGlobalSize,
                size - kVmFixedGlobalSize);
  }
  app.program.initialRegisters[6] = uint32_t(filePos);
  put32(global.data + kVmGlobalFilePosLow, uint32_t(filePos));
  put32(global.data + kVmGlobalFilePosHigh, uint32_t(filePos >> 32));
  if (!machine.runProgram(app.program)) return false;
  if (def != nullptr) {
    FilterBytes& kept = def->program.globalData;
    if (global.size > kVmFixedGlobalSize) {
      if (kept.size < global.size && !kept.resize(global.size)) return false;
      std::memcpy(kept.data + kVmFixedGlobalSize, global.data + kVmFixedGlobalSize,
                  global.size - kVmFixedGlobalSize);
    } else {
      kept.clear();
    }
  }
  return true;
}

// Writes everything from flushedPos toward writePos through out and returns how far it got. left
// is the window distance from start to writePos, and an application whose block does not start
// within it stays queued.
uint32_t FilterSet::flush(const uint8_t* window, uint32_t windowMask, uint32_t flushedPos,
                          uint32_t writePos, FilterOutput& out) {
  uint32_t start = flushedPos;
  uint32_t left = (writePos - start) & windowMask;
  for (uint32_t i = 0; i < pendingCount_; i++) {
    FilterRecord* app = pending_[i];
    if (app == nullptr) continue;
    if (app->nextWindow) {
      app->nextWindow = false;
      continue;
    }
    uint32_t blockStart = app->blockStart & windowMask;
    if (((blockStart - start) & windowMask) >= left) continue;
    if (start != blockStart) {
      out.writePlain(start, blockStart);
      start = blockStart;
      left = (writePos - start) & windowMask;
    }
    if (app->blockLength > left) {
      // Not all of the block is in the window yet: stop in front of it.
      for (uint32_t j = i; j < pendingCount_; j++) {
        if (pending_[j] != nullptr) pending_[j]->nextWindow = false;
      }
      return start;
    }
    uint32_t end = (blockStart + app->blockLength) & windowMask;
    // A block that wraps past the window's end is copied in two parts. For example, with mask
    // 0xFFFF, start 0xFFF0 and length 0x20, 0x10 bytes come from the end and then 0x10 bytes from
    // the window's beginning.
    if (blockStart < end || end == 0) {
      machine.setMemory(0, window + blockStart, app->blockLength);
    } else {
      uint32_t first = windowMask + 1 - blockStart;
      machine.setMemory(0, window + blockStart, first);
      machine.setMemory(first, window, end);
    }
    if (!runApplication(*app, out.produced())) outOfMemory = true;
    const uint8_t* data = app->program.filteredData;
    uint32_t size = app->program.filteredSize;
    const uint32_t chainStart = app->blockStart;
    dropPending(i);

    // Further filters on the same block take this output as their input.
    while (i + 1 < pendingCount_) {
      FilterRecord* next = pending_[i + 1];
      // Only the next queued application chains, and only when it has the same start, a length
      // equal to this output's size and no hold for the next window. setMemory skips the copy when
      // the output already begins at address 0.
      if (next == nullptr || next->blockStart != chainStart || next->blockLength != size ||
          next->nextWindow) {
        break;
      }
      machine.setMemory(0, data, size);
      if (!runApplication(*next, out.produced())) outOfMemory = true;
      data = next->program.filteredData;
      size = next->program.filteredSize;
      dropPending(++i);
    }
    // data points into machine memory, valid until the next run.
    out.writeFiltered(data, size);
    // The next plain span starts after the input block's length in the window, whatever size the
    // filtered output had.
    start = end;
    left = (writePos - start) & windowMask;
  }
  // No block was left unfinished, so the rest up to writePos is written as plain bytes.
  out.writePlain(start, writePos);
  return writePos;
}
