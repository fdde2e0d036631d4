// What the maker's filters gain: each file given on the command line (by
// default the Linux module, the Windows modules when built, mingw-w64 DLLs
// and an ELF library) is packed at -m3 with and without filters (-f-), and
// both results are decoded by the module's decoder.
//
//   build/native-release/bench/bench_filters [FILE...]
//
// Prints per file: size, packed size without and with filters, the gain in
// percent, and decoding speed (MB/s, best of three, CPU time) of both, with
// the ratio filtered / unfiltered.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "pack/pack_io.h"
#include "pack/pack_methods.h"
#include "unpack/lz_decoder.h"

namespace {

double cpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::vector<uint8_t> v;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return v;
  std::fseek(f, 0, SEEK_END);
  long n = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  v.resize(size_t(n > 0 ? n : 0));
  v.resize(std::fread(v.data(), 1, v.size(), f));
  std::fclose(f);
  return v;
}

struct VectorSink : PackSink {
  std::vector<uint8_t> bytes;
  void put(const uint8_t* data, size_t size) override { bytes.insert(bytes.end(), data, data + size); }
};

std::vector<uint8_t> pack(const std::vector<uint8_t>& data, bool filters) {
  FilterOption option;
  if (!filters) parseFilterOption("-", option);
  std::string whyNot;
  std::unique_ptr<PackEncoder> enc = createEncoder(3, false, option, whyNot);
  VectorSink sink;
  enc->beginEntry(data.size(), sink);
  enc->consume(data.data(), data.size(), sink);
  enc->endEntry(sink);
  return sink.bytes;
}

struct Counter : UnpackIO {
  std::vector<uint8_t> in;
  size_t pos = 0;
  uint64_t out = 0;
  int readPacked(uint8_t* buffer, int count) override {
    size_t n = std::min(size_t(count), in.size() - pos);
    std::copy(in.begin() + long(pos), in.begin() + long(pos + n), buffer);
    pos += n;
    return int(n);
  }
  void writeUnpacked(const uint8_t*, size_t length) override { out += length; }
};

// Best of three decoding runs in MB/s; 0 when the output size is wrong.
double decodeSpeed(const std::vector<uint8_t>& packed, size_t size) {
  double best = 1e9;
  for (int k = 0; k < 3; k++) {
    Counter io;
    io.in = packed;
    LzDecoder d(&io);
    if (!d.setWindow()) return 0;
    d.destSize = size;
    double t0 = cpuSeconds();
    d.decodeFile(29, false);
    double t = cpuSeconds() - t0;
    if (io.out != size) return 0;
    best = std::min(best, t);
  }
  return best > 0 ? size / best / 1e6 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) files.push_back(argv[i]);
  if (files.empty()) {
    files = {"build/native-release/vylsfx", "build/win64/vylsfx.exe", "build/win32/vylsfx.exe",
             "/usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll", "/usr/x86_64-w64-mingw32/lib/zlib1.dll",
             "/usr/lib/x86_64-linux-gnu/libstdc++.so.6"};
  }
  std::printf("%-50s %10s %10s %10s %6s %8s %8s %5s\n", "file", "size", "-f-", "filtered", "gain%",
              "MB/s -f-", "MB/s flt", "ratio");
  for (const std::string& f : files) {
    std::vector<uint8_t> data = readFile(f);
    if (data.empty()) continue;
    std::vector<uint8_t> plain = pack(data, false);
    std::vector<uint8_t> filtered = pack(data, true);
    double sp = decodeSpeed(plain, data.size());
    double sf = decodeSpeed(filtered, data.size());
    std::printf("%-50s %10zu %10zu %10zu %6.2f %8.1f %8.1f %5.2f\n", f.c_str(), data.size(), plain.size(),
                filtered.size(), 100.0 * (double(plain.size()) - double(filtered.size())) / double(plain.size()),
                sp, sf, sp > 0 ? sf / sp : 0);
  }
  return 0;
}
