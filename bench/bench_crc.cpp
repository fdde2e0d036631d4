// CRC-32 throughput: ours against zlib's crc32() on the same buffer.
//   bench_crc [total MB, default 256]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "unpack/crc32.h"
#ifdef VYL_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {
// Wall-clock seconds elapsed since the given start, as a double.
double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}
}  // namespace

int main(int argc, char** argv) {
  // A missing or non-numeric argument gives 0 from strtoul, which the next line turns into the
  // default of 256.
  size_t totalMb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  if (totalMb == 0) totalMb = 256;
  // The one buffer is passed totalMb times, so the rate is totalMb divided by seconds: for
  // example, 256 passes in 0.5 s give 512 MB/s.
  const size_t bufferSize = 1 << 20;  // 1 MB, passed totalMb times
  std::vector<uint8_t> buffer(bufferSize);
  uint32_t x = 1;
  // A linear congruential generator fills each byte from the top byte of its state, so every run
  // and every build hashes the same bytes and the printed CRCs can be compared.
  for (auto& b : buffer) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  // Called before any timed loop, so whatever it sets up is not counted in the times.
  buildCrcTable();

  // Best of three runs each, so a busy moment on a shared machine does not decide.
  double oursBest = 1e30, slicedBest = 1e30, zlibBest = 1e30;
  uint32_t ours = 0, sliced = 0, theirs = 0;
  for (int run = 0; run < 3; run++) {
    auto start = std::chrono::steady_clock::now();
    // Our functions take the running register, so the all-ones start and the final inversion are
    // done here; the three results are then directly comparable.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < totalMb; i++) crc = crc32Update(crc, buffer.data(), buffer.size());
    ours = ~crc;
    double t = seconds(start);
    if (t < oursBest) oursBest = t;
    start = std::chrono::steady_clock::now();
    crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < totalMb; i++) crc = crc32UpdateSliced(crc, buffer.data(), buffer.size());
    sliced = ~crc;
    t = seconds(start);
    if (t < slicedBest) slicedBest = t;
#ifdef VYL_HAVE_ZLIB
    start = std::chrono::steady_clock::now();
    // zlib's initial value comes from crc32 with a null buffer; zlib does its own inversion, so
    // its result needs no ~.
    uLong z = crc32(0L, Z_NULL, 0);
    for (size_t i = 0; i < totalMb; i++) z = crc32(z, buffer.data(), static_cast<uInt>(buffer.size()));
    theirs = static_cast<uint32_t>(z);
    t = seconds(start);
    if (t < zlibBest) zlibBest = t;
#endif
  }
  double oursRate = static_cast<double>(totalMb) / oursBest;
  std::printf("buffer: %zu MB (1 MB passed %zu times), best of 3 runs\n", totalMb, totalMb);
  std::printf("ours:   %8.1f MB/s  crc %08x  (%s)\n", oursRate, ours,
              crcHasCarrylessMultiply() ? "carry-less multiply" : "sliced tables");
  std::printf("sliced: %8.1f MB/s  crc %08x  (the loop used without the instruction)\n",
              static_cast<double>(totalMb) / slicedBest, sliced);
#ifdef VYL_HAVE_ZLIB
  double zlibRate = static_cast<double>(totalMb) / zlibBest;
  std::printf("zlib:   %8.1f MB/s  crc %08x\n", zlibRate, theirs);
  std::printf("ratio ours/zlib: %.2f\n", oursRate / zlibRate);
  // A differing CRC makes the exit code 1, so a script notices before trusting the speeds.
  if (ours != theirs || sliced != theirs) {
    std::printf("MISMATCH: the CRCs differ\n");
    return 1;
  }
#else
  std::printf("zlib not found at build time: no comparison\n");
#endif
  return 0;
}
