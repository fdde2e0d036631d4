// The filter machine and the filter records.
//
// Input byte 0 chooses:
//  - even: one program. Bit 1 turns the recognition of standard programs
//    off; then a 16-bit code size, the code, and the rest is the block the
//    program filters (at address 0, its length in the global area).
//  - odd: records as the LZ decoder passes them: each is a first byte, a
//    16-bit length and the record; after each, 0 to 255 window bytes (the
//    byte after the length says how many) are counted as written, and the
//    window is flushed through the pending filters. The window holds the
//    input's bytes repeated.
#include <cstdlib>
#include <cstring>

#include "decoder_io.h"
#include "fuzz_support.h"
#include "unpack/filter_machine.h"
#include "unpack/filter_records.h"
#include "unpack/little_endian.h"
#include "unpack/lz_decoder.h"

namespace {

void checkOutput(const FilterMachine& machine, const FilterProgram& program) {
  const uint8_t* start = program.filteredData;
  if (start == nullptr) return;
  if (start < machine.memory || start + program.filteredSize > machine.memory + kVmMemorySize)
    std::abort();
}

void oneProgram(const uint8_t* data, size_t size) {
  if (size < 3) return;
  const bool recognize = (data[0] & 2) == 0;
  uint32_t codeSize = controlValue(data + 1, 2);
  data += 3;
  size -= 3;
  if (codeSize > size) codeSize = uint32_t(size);
  FilterMachine machine;
  if (!machine.init()) return;
  FilterProgram program;
  if (!machine.prepareProgram(data, codeSize, program, recognize)) return;
  const uint8_t* block = data + codeSize;
  uint32_t blockLength = uint32_t(size - codeSize);
  if (blockLength > kVmGlobalAddress) blockLength = kVmGlobalAddress;
  machine.setMemory(0, block, blockLength);
  if (!program.globalData.resize(kVmFixedGlobalSize)) return;
  storeLe32(program.globalData.data + kVmGlobalBlockLength, blockLength);
  program.initialRegisters[3] = kVmGlobalAddress;
  program.initialRegisters[4] = blockLength;
  // Twice: the second run starts from what the first one kept.
  for (int run = 0; run < 2; run++) {
    machine.runProgram(program);
    checkOutput(machine, program);
    if (program.globalData.size < kVmFixedGlobalSize &&
        !program.globalData.resize(kVmFixedGlobalSize))
      return;
  }
}

class CountingOutput : public FilterOutput {
 public:
  CountingOutput(const uint8_t* window, const FilterMachine& machine)
      : window_(window), machine_(machine) {}
  void writePlain(uint32_t start, uint32_t end) override {
    if (end < start) {  // wrapped around the window's end
      readThrough(window_ + start, kLzWindowSize - start);
      produced_ += kLzWindowSize - start;
      start = 0;
    }
    readThrough(window_ + start, end - start);
    produced_ += end - start;
  }
  void writeFiltered(const uint8_t* bytes, uint32_t size) override {
    // A filter's output lies in the machine's memory.
    if (size && (bytes < machine_.memory || bytes + size > machine_.memory + kVmMemorySize))
      std::abort();
    readThrough(bytes, size);
    produced_ += size;
  }
  uint64_t produced() const override { return produced_; }

 private:
  const uint8_t* window_;
  const FilterMachine& machine_;
  uint64_t produced_ = 0;
};

void records(const uint8_t* data, size_t size) {
  static uint8_t* window = static_cast<uint8_t*>(std::malloc(kLzWindowSize));
  if (!window) return;
  // The input repeated: copied once, then doubled.
  std::memcpy(window, data, size < kLzWindowSize ? size : kLzWindowSize);
  for (size_t filled = size; filled < kLzWindowSize; filled *= 2)
    std::memcpy(window + filled, window, filled * 2 <= kLzWindowSize ? filled : kLzWindowSize - filled);
  FilterSet filters;
  if (!filters.recordBuffer() || !filters.machine.init()) return;
  CountingOutput out(window, filters.machine);
  uint32_t writePos = 0, flushedPos = 0;
  size_t pos = 1;
  while (pos + 4 <= size) {
    const uint8_t first = data[pos];
    uint32_t length = controlValue(data + pos + 1, 2);
    const uint32_t advance = data[pos + 3] * 997u;
    pos += 4;
    if (length > size - pos) length = uint32_t(size - pos);
    if (length > FilterSet::kMaxRecordBytes) length = FilterSet::kMaxRecordBytes;
    std::memcpy(filters.recordBuffer(), data + pos, length);
    pos += length;
    if (!filters.addFilter(first, filters.recordBuffer(), length, writePos, flushedPos)) {
      if (filters.outOfMemory) return;
      continue;
    }
    writePos = (writePos + advance) & kLzWindowMask;
    flushedPos = filters.flush(window, kLzWindowMask, flushedPos, writePos, out);
  }
  // The rest of the window, the way the end of a file flushes.
  writePos = (writePos + 0x10000) & kLzWindowMask;
  filters.flush(window, kLzWindowMask, flushedPos, writePos, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  beginFuzzInput();
  if (data[0] & 1)
    records(data, size);
  else
    oneProgram(data, size);
  return 0;
}
