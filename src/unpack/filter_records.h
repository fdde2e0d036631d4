// Filter records in the LZ decoder's input and the filtered output: the
// filters defined so far, the queue of blocks waiting to be filtered, and the
// flush that runs each pending filter on its block of the window and writes
// the filter's output in place of the block's bytes. Everything here carries
// over from one file of a solid archive to the next.
//
// Pure buffer work like the rest of unpack/: the window and the writing of
// bytes belong to the decoder, which passes them in.
#pragma once
#include <cstddef>
#include <cstdint>

#include "unpack/bit_input.h"
#include "unpack/filter_machine.h"

struct FilterRecord {
  uint32_t blockStart = 0;  // window position
  uint32_t blockLength = 0;
  uint32_t execCount = 0;
  bool nextWindow = false;
  uint32_t parentFilter = 0;
  FilterProgram program;
};

// Where the flush delivers bytes.
class FilterOutput {
 public:
  virtual ~FilterOutput() = default;
  // Window bytes start..end (end < start wraps), cut at the file's size.
  virtual void writePlain(uint32_t start, uint32_t end) = 0;
  // A filter's output, written in full and counted.
  virtual void writeFiltered(const uint8_t* bytes, uint32_t size) = 0;
  // Bytes of the current file produced so far.
  virtual uint64_t produced() const = 0;
};

class FilterSet {
 public:
  static constexpr uint32_t kMaxFilters = 1025;
  static constexpr uint32_t kMaxRecordBytes = 0x8000;
  static constexpr uint32_t kMaxCodeSize = 0xFFFF;

  FilterSet() = default;
  ~FilterSet();
  FilterSet(const FilterSet&) = delete;
  FilterSet& operator=(const FilterSet&) = delete;

  // Drops every defined and pending filter and their saved state.
  void discardAll();
  bool hasPending() const { return pendingCount_ > 0; }

  // Reads one record (its bytes after the length) and queues the
  // application it asks for. writePos/flushedPos are the decoder's window
  // positions. False for a bad record (the decoder then stops the file) or
  // when memory ran out (outOfMemory is set then).
  bool addFilter(uint8_t firstByte, const uint8_t* record, uint32_t length, uint32_t writePos,
                 uint32_t flushedPos);

  // Writes window bytes flushedPos..writePos, running every pending filter
  // whose block is complete; returns the new flushed position (the start of
  // a block that is not complete yet, else writePos). window is windowMask + 1
  // bytes.
  uint32_t flush(const uint8_t* window, uint32_t windowMask, uint32_t flushedPos, uint32_t writePos,
                 FilterOutput& out);

  bool outOfMemory = false;
  FilterMachine machine;

  // A buffer of kMaxRecordBytes (+ slack) the caller may read a record into
  // before addFilter; null when memory ran out.
  uint8_t* recordBuffer() { return record_.buffer; }

  // Read-only views for tests.
  uint32_t definedCount() const { return definedCount_; }
  uint32_t pendingSlots() const { return pendingCount_; }
  const FilterRecord* pending(uint32_t i) const { return i < pendingCount_ ? pending_[i] : nullptr; }

 private:
  FilterRecord** defined_ = nullptr;
  uint32_t definedCount_ = 0;
  uint32_t definedCapacity_ = 0;
  FilterRecord** pending_ = nullptr;  // null entries are empty slots
  uint32_t pendingCount_ = 0;
  uint32_t pendingCapacity_ = 0;
  uint32_t* savedLengths_ = nullptr;
  uint32_t savedCount_ = 0;
  uint32_t savedCapacity_ = 0;
  uint32_t lastFilter_ = 0;
  BitInput record_;

  bool runApplication(FilterRecord& app, uint64_t filePos);
  void dropPending(uint32_t slot);
};
