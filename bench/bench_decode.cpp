// In-process decoding throughput: our LZ decoder against libdeflate's
// decompressor on the same bytes. The files named (folders are walked in name
// order) are joined into one buffer; our encoder packs it at the given level
// as one solid stream, libdeflate at its level 9 (the closest to what our
// levels aim for). Each stream is decoded once and checked against the data,
// untimed; then the timed runs take the cases in turn, and the median rate
// of each is reported with the ratios.
//
// The cases: libdeflate decoding into one buffer of the whole output; ours
// decoding through its window and handing each flushed stretch to a consumer
// that keeps nothing (the decoding alone, as libdeflate's); and ours with the
// consumer copying every stretch into a buffer of the whole output (what an
// in-memory caller pays on top).
//
// Rates are reported twice: from wall time, and from the thread's CPU time,
// which a machine loaded by other work disturbs much less.
//
//   bench_decode [-mLEVEL] [-rRUNS] [-b] [-o|-t] [-kCACHE] PATH...
//
// -b reports each case's fastest run instead of the median: on a machine
// whose other work comes and goes, the fastest run is the steadier figure
// for comparing two builds of the decoder.
//
// -o times our decoding only, -t libdeflate's only (for profilers: the
// difference between two run counts is one decode's share). -kCACHE keeps
// both packed streams in CACHE.vyl and CACHE.deflate and reuses them when
// present, so that a profile is not spent compressing.
#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pack/lz_encoder.h"
#include "unpack/lz_decoder.h"
#ifdef VYL_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace {

void collect(const std::string& path, std::vector<uint8_t>& out) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    DIR* d = opendir(path.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const auto& n : names) collect(path + "/" + n, out);
  } else if (S_ISREG(st.st_mode)) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return;
    size_t at = out.size();
    out.resize(at + size_t(st.st_size));
    out.resize(at + std::fread(out.data() + at, 1, size_t(st.st_size), f));
    std::fclose(f);
  }
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double cpuNow() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

bool loadFile(const std::string& path, std::vector<uint8_t>& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out.clear();
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
  std::fclose(f);
  return true;
}

void saveFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

bool g_fastest = false;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return g_fastest ? v.front() : v[v.size() / 2];
}

class MemoryIO : public UnpackIO {
 public:
  const std::vector<uint8_t>* packed = nullptr;
  size_t pos = 0;
  uint8_t* out = nullptr;
  size_t outPos = 0;
  size_t outRoom = 0;
  int readPacked(uint8_t* buffer, int count) override {
    size_t n = std::min(size_t(count), packed->size() - pos);
    std::memcpy(buffer, packed->data() + pos, n);
    pos += n;
    return int(n);
  }
  bool keep = true;  // false: count the bytes only
  void writeUnpacked(const uint8_t* bytes, size_t length) override {
    size_t n = std::min(length, outRoom - outPos);
    if (keep) std::memcpy(out + outPos, bytes, n);
    outPos += n;
  }
};

}  // namespace

int main(int argc, char** argv) {
  int level = kLzDefaultLevel;
  int runs = 7;
  bool oursOnly = false;
  bool theirsOnly = false;
  std::string cache;
  std::vector<uint8_t> data;
  for (int i = 1; i < argc; i++) {
    if (std::strncmp(argv[i], "-m", 2) == 0) level = std::atoi(argv[i] + 2);
    else if (std::strcmp(argv[i], "-o") == 0) oursOnly = true;
    else if (std::strcmp(argv[i], "-b") == 0) g_fastest = true;
    else if (std::strcmp(argv[i], "-t") == 0) theirsOnly = true;
    else if (std::strncmp(argv[i], "-k", 2) == 0) cache = argv[i] + 2;
    else if (std::strncmp(argv[i], "-r", 2) == 0) runs = std::max(1, std::atoi(argv[i] + 2));
    else collect(argv[i], data);
  }
  if (data.empty()) {
    std::fprintf(stderr, "usage: bench_decode [-mLEVEL] [-rRUNS] PATH...\n");
    return 2;
  }
  const double mb = double(data.size()) / 1e6;

  std::vector<uint8_t> packed;
  if (cache.empty() || !loadFile(cache + ".vyl", packed)) {
    LzEncoder enc(level);
    enc.beginFile(false);
    for (size_t at = 0; at < data.size(); at += 1 << 20)
      enc.write(data.data() + at, std::min<size_t>(1 << 20, data.size() - at), packed);
    enc.finishFile(packed);
    if (!cache.empty()) saveFile(cache + ".vyl", packed);
  }

  std::vector<uint8_t> out(data.size());
  MemoryIO io;
  io.packed = &packed;
  io.out = out.data();
  io.outRoom = out.size();
  LzDecoder dec(&io);
  if (!dec.setWindow()) return 1;

#ifdef VYL_HAVE_LIBDEFLATE
  std::vector<uint8_t> deflated;
  if (!oursOnly && (cache.empty() || !loadFile(cache + ".deflate", deflated))) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(9);
    deflated.resize(libdeflate_deflate_compress_bound(c, data.size()));
    deflated.resize(libdeflate_deflate_compress(c, data.data(), data.size(), deflated.data(),
                                                deflated.size()));
    libdeflate_free_compressor(c);
    if (!cache.empty()) saveFile(cache + ".deflate", deflated);
  }
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::vector<uint8_t> inflated(data.size());
#endif

  auto decodeOurs = [&](bool keep) {
    io.pos = 0;
    io.outPos = 0;
    io.keep = keep;
    dec.destSize = data.size();
    dec.decodeFile(kLzVersion, false);
  };
  bool ok = true;
  if (!theirsOnly) {
    decodeOurs(true);
    ok = io.outPos == data.size() && out == data;
  }
#ifdef VYL_HAVE_LIBDEFLATE
  auto decodeTheirs = [&]() {
    size_t got = 0;
    return libdeflate_deflate_decompress(d, deflated.data(), deflated.size(), inflated.data(),
                                         inflated.size(), &got) == LIBDEFLATE_SUCCESS &&
           got == data.size();
  };
  if (!oursOnly) ok = decodeTheirs() && inflated == data && ok;
#endif

  // Wall and CPU seconds of each case's runs.
  std::vector<double> ours[2], copied[2], theirs[2];
  auto timed = [&](std::vector<double>* into, auto&& work) {
    const double t0 = now(), c0 = cpuNow();
    work();
    into[0].push_back(now() - t0);
    into[1].push_back(cpuNow() - c0);
  };
  for (int r = 0; r < runs; r++) {
    if (!theirsOnly) timed(ours, [&] { decodeOurs(false); });
    if (!theirsOnly && !oursOnly) timed(copied, [&] { decodeOurs(true); });
#ifdef VYL_HAVE_LIBDEFLATE
    if (!oursOnly) timed(theirs, [&] { ok = decodeTheirs() && ok; });
#endif
  }
  auto rate = [&](const std::vector<double>& seconds) { return mb / median(seconds); };
  std::printf("data: %.2f MB (%s of %d runs)%s\n", mb, g_fastest ? "fastest" : "median", runs,
              ok ? "" : "  OUTPUT DIFFERS");
  if (!theirsOnly) {
    std::printf("ours -m%d: %zu bytes, decoding %.0f MB/s (CPU time: %.0f MB/s)\n", level,
                packed.size(), rate(ours[0]), rate(ours[1]));
    if (!oursOnly)
      std::printf("ours with the output copied out: %.0f MB/s (CPU time: %.0f MB/s)\n",
                  rate(copied[0]), rate(copied[1]));
  }
#ifdef VYL_HAVE_LIBDEFLATE
  if (!oursOnly) {
    std::printf("libdeflate -9: %zu bytes, %.0f MB/s (CPU time: %.0f MB/s)\n", deflated.size(),
                rate(theirs[0]), rate(theirs[1]));
    if (!theirsOnly) {
      std::printf("decoding speed against libdeflate: %.2f (CPU time: %.2f)\n",
                  rate(ours[0]) / rate(theirs[0]), rate(ours[1]) / rate(theirs[1]));
      std::printf("with our output copied out: %.2f (CPU time: %.2f)\n",
                  rate(copied[0]) / rate(theirs[0]), rate(copied[1]) / rate(theirs[1]));
    }
  }
  libdeflate_free_decompressor(d);
#else
  std::printf("libdeflate: not built in (install libdeflate-dev and reconfigure)\n");
#endif
  return ok ? 0 : 1;
}
