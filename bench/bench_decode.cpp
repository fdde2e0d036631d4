// In-process decoding throughput: our LZ decoder against libdeflate's
// decompressor on the same bytes. The files named (folders are walked in name
// order) are joined into one buffer; our encoder packs it at the given level
// as one solid stream, libdeflate at its level 9 (the closest to what our
// levels aim for). Each side then decodes its stream in memory, runs
// interleaved, and the median rate of each is reported with their ratio.
//
//   bench_decode [-mLEVEL] [-rRUNS] PATH...
#include <dirent.h>
#include <sys/stat.h>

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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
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
  void writeUnpacked(const uint8_t* bytes, size_t length) override {
    size_t n = std::min(length, outRoom - outPos);
    std::memcpy(out + outPos, bytes, n);
    outPos += n;
  }
};

}  // namespace

int main(int argc, char** argv) {
  int level = kLzDefaultLevel;
  int runs = 7;
  std::vector<uint8_t> data;
  for (int i = 1; i < argc; i++) {
    if (std::strncmp(argv[i], "-m", 2) == 0) level = std::atoi(argv[i] + 2);
    else if (std::strncmp(argv[i], "-r", 2) == 0) runs = std::max(1, std::atoi(argv[i] + 2));
    else collect(argv[i], data);
  }
  if (data.empty()) {
    std::fprintf(stderr, "usage: bench_decode [-mLEVEL] [-rRUNS] PATH...\n");
    return 2;
  }
  const double mb = double(data.size()) / 1e6;

  LzEncoder enc(level);
  std::vector<uint8_t> packed;
  enc.beginFile(false);
  for (size_t at = 0; at < data.size(); at += 1 << 20)
    enc.write(data.data() + at, std::min<size_t>(1 << 20, data.size() - at), packed);
  enc.finishFile(packed);

  std::vector<uint8_t> out(data.size());
  MemoryIO io;
  io.packed = &packed;
  io.out = out.data();
  io.outRoom = out.size();
  LzDecoder dec(&io);
  if (!dec.setWindow()) return 1;

#ifdef VYL_HAVE_LIBDEFLATE
  libdeflate_compressor* c = libdeflate_alloc_compressor(9);
  std::vector<uint8_t> deflated(libdeflate_deflate_compress_bound(c, data.size()));
  deflated.resize(libdeflate_deflate_compress(c, data.data(), data.size(), deflated.data(),
                                              deflated.size()));
  libdeflate_free_compressor(c);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::vector<uint8_t> inflated(data.size());
#endif

  std::vector<double> ours, theirs;
  bool ok = true;
  for (int r = 0; r < runs; r++) {
    io.pos = 0;
    io.outPos = 0;
    double t0 = now();
    dec.destSize = data.size();
    dec.decodeFile(kLzVersion, false);
    ours.push_back(now() - t0);
    ok = ok && io.outPos == data.size() && out == data;
#ifdef VYL_HAVE_LIBDEFLATE
    size_t got = 0;
    t0 = now();
    libdeflate_result res = libdeflate_deflate_decompress(d, deflated.data(), deflated.size(),
                                                          inflated.data(), inflated.size(), &got);
    theirs.push_back(now() - t0);
    ok = ok && res == LIBDEFLATE_SUCCESS && got == data.size();
#endif
  }
  const double oursRate = mb / median(ours);
  std::printf("data: %.2f MB; ours -m%d: %zu bytes, %.0f MB/s (median of %d)%s\n", mb, level,
              packed.size(), oursRate, runs, ok ? "" : "  OUTPUT DIFFERS");
#ifdef VYL_HAVE_LIBDEFLATE
  const double theirRate = mb / median(theirs);
  std::printf("libdeflate -9: %zu bytes, %.0f MB/s\n", deflated.size(), theirRate);
  std::printf("decoding speed against libdeflate: %.2f\n", oursRate / theirRate);
  libdeflate_free_decompressor(d);
#else
  std::printf("libdeflate: not built in (install libdeflate-dev and reconfigure)\n");
#endif
  return ok ? 0 : 1;
}
