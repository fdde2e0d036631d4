// Worst-case memory of the module's decoders, each measured in a child
// process of its own as the rise of its peak resident size: the LZ window,
// the PPMd model at the largest size a block can ask for (256 MB, filled by
// data that never repeats), and the filter records at the most a packed
// stream can define (1,025 filters of the longest code a record carries).
//
//   build/native-release/bench/bench_memory
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pack/bit_writer.h"
#include "pack/lz_encoder.h"
#include "pack/ppmd_encoder.h"
#include "unpack/crc32.h"
#include "unpack/filter_records.h"
#include "unpack/lz_decoder.h"

namespace {

long statusKb(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long value = -1;
  size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, field, n) == 0) value = std::atol(line + n + 1);
  }
  std::fclose(f);
  return value;
}

class SinkIO : public UnpackIO {
 public:
  explicit SinkIO(const std::vector<uint8_t>& packed) : packed_(packed) {}
  int readPacked(uint8_t* buffer, int count) override {
    size_t n = std::min(packed_.size() - pos_, size_t(count));
    std::memcpy(buffer, packed_.data() + pos_, n);
    pos_ += n;
    return int(n);
  }
  void writeUnpacked(const uint8_t*, size_t length) override { written += length; }
  uint64_t written = 0;

 private:
  const std::vector<uint8_t>& packed_;
  size_t pos_ = 0;
};

// Runs work in a child; prints the rise of its peak resident size.
void measure(const char* what, const std::function<std::string()>& work) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    // Free heap pages go back to the system, so that the work's own
    // allocations show; and a forked child starts with its parent's peak:
    // reset it to what is resident now.
    malloc_trim(0);
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", f);
      std::fclose(f);
    }
    long before = statusKb("VmRSS:");
    std::string note = work();
    long peak = statusKb("VmHWM:");
    std::printf("%-34s %8.1f MB  %s\n", what, double(peak - before) / 1024.0, note.c_str());
    std::fflush(stdout);
    _exit(0);
  }
  int status;
  waitpid(pid, &status, 0);
}

std::vector<uint8_t> noise(size_t size) {
  std::vector<uint8_t> v(size);
  uint32_t x = 0x12345678;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = uint8_t(x);
  }
  return v;
}

std::string decode(const std::vector<uint8_t>& packed, uint64_t size) {
  SinkIO io(packed);
  LzDecoder decoder(&io);
  if (!decoder.setWindow()) return "no memory";
  decoder.destSize = size;
  decoder.decodeFile(29, false);
  return std::to_string(io.written) + " bytes decoded";
}

// One record that defines filter number index with the longest code a
// record can carry: instructions of 8 bits each (a jump to a register).
std::vector<uint8_t> longestFilterRecord(uint32_t index, uint32_t codeSize) {
  BitWriter w;
  w.put(2, 2);  // filter number index + 1, 16-bit form
  w.put(index + 1, 16);
  w.put(0, 6);  // block start 0
  w.put(0, 2);  // block length 4
  w.put(4, 4);
  w.put(2, 2);  // code size, 16-bit form
  w.put(codeSize, 16);
  // Code: the check byte (XOR of the rest), no static data (one 0 bit),
  // then "Jz R0" (0100 1000) again and again: 0x24 0x24 ... once shifted.
  w.put(0x24, 8);
  for (uint32_t i = 1; i < codeSize; i++) w.put(0x24, 8);
  w.alignToByte();
  return w.bytes();
}

}  // namespace

int main() {
  buildCrcTable();
  buildDistanceTables();
  std::printf("%-34s %11s\n", "what", "peak rise");

  std::vector<uint8_t> data = noise(8u << 20);
  std::vector<uint8_t> lzPacked = LzEncoder(3).encodeFile(data.data(), data.size(), false);
  measure("LZ decoder (4 MB window), 8 MB", [&] { return decode(lzPacked, data.size()); });

  // A PPMd stream of order 64 with 256 MB of model memory over data that
  // never repeats: every byte makes new contexts until the memory is full
  // and the model restarts. The encoder is gone before the decoder runs.
  std::vector<uint8_t> ppmPacked;
  const size_t ppmSize = 16u << 20;
  {
    PpmEncoder encoder(64, 256);
    std::vector<uint8_t> ppmData = noise(ppmSize);
    if (encoder.beginFile(false, ppmPacked)) {
      encoder.write(ppmData.data(), ppmData.size(), ppmPacked);
      encoder.finishFile(ppmPacked);
    }
  }
  if (!ppmPacked.empty())
    measure("PPMd order 64, 256 MB, 16 MB", [&] { return decode(ppmPacked, ppmSize); });

  measure("filters: 1,025 of 32 KB code each", [] {
    FilterSet filters;
    if (!filters.recordBuffer() || !filters.machine.init()) return std::string("no memory");
    uint32_t defined = 0;
    for (uint32_t i = 0; i < FilterSet::kMaxFilters + 5; i++) {
      std::vector<uint8_t> record = longestFilterRecord(i, 32700);
      if (record.size() > FilterSet::kMaxRecordBytes) return std::string("record too long");
      if (!filters.addFilter(0x80 | 0x20, record.data(), uint32_t(record.size()), 0, 0)) break;
      defined++;
    }
    uint64_t instructions = 0;
    for (uint32_t i = 0; i < filters.pendingSlots(); i++)
      if (const FilterRecord* r = filters.pending(i)) instructions += r->program.sharedCount;
    return std::to_string(defined) + " defined, " + std::to_string(instructions) +
           " instructions (" + std::to_string(sizeof(FilterInstruction)) + " bytes each)";
  });
  return 0;
}
