// What the maker's filters gain: each file given on the command line (by
// default the Linux module, the Windows modules when built, mingw-w64 DLLs,
// an ELF library, and 24-bit bitmaps and WAV files made with ImageMagick,
// espeak-ng and sox when they are installed) is packed at -m3 with and
// without filters (-f-), and both results are decoded by the module's
// decoder.
//
//   build/native-release/bench/bench_filters [-fSWITCH] [-rRUNS] [-p] [-kCACHE] [FILE...]
//
// -fSWITCH packs the filtered side with that filter switch of vylpack (for
// example -fe8e9) instead of the automatic choice. -rRUNS sets how many
// decoding runs each side gets (default 3); -p decodes the filtered side
// only, RUNS times, and prints nothing else (for profilers). -kCACHE keeps
// both packed streams of each file in CACHE.PATH.plain and CACHE.PATH.filtered
// (the file's path with '/' as '_') and reuses them when present, so that a
// profile is not spent packing.
//
// Prints per file: size, packed size without and with filters, the gain in
// percent, and decoding speed (MB/s, best of RUNS, CPU time) of both, with
// the ratio filtered / unfiltered; last, as a reference, the gain of xz's x86
// branch filter on the same file (LZMA2 preset 6 with and without it).
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

FilterOption g_filtered;
int g_runs = 3;
std::string g_mediaFolder;  // made by makeMedia, removed at the end
std::string g_cache;        // -k: where packed streams are kept

std::vector<uint8_t> packNow(const std::vector<uint8_t>& data, bool filters) {
  FilterOption option = g_filtered;
  if (!filters) parseFilterOption("-", option);
  std::string whyNot;
  std::unique_ptr<PackEncoder> enc = createEncoder(3, false, option, whyNot);
  VectorSink sink;
  enc->beginEntry(data.size(), sink);
  enc->consume(data.data(), data.size(), sink);
  enc->endEntry(sink);
  return sink.bytes;
}

std::vector<uint8_t> pack(const std::string& path, const std::vector<uint8_t>& data, bool filters) {
  if (g_cache.empty()) return packNow(data, filters);
  // Keyed by the whole path: the Windows modules of both builds share a name.
  std::string key = path;
  for (char& c : key)
    if (c == '/') c = '_';
  const std::string name = g_cache + "." + key + (filters ? ".filtered" : ".plain");
  std::vector<uint8_t> packed = readFile(name);
  if (!packed.empty()) return packed;
  packed = packNow(data, filters);
  if (FILE* f = std::fopen(name.c_str(), "wb")) {
    std::fwrite(packed.data(), 1, packed.size(), f);
    std::fclose(f);
  }
  return packed;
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

// Best of g_runs decoding runs in MB/s; 0 when the output size is wrong.
double decodeSpeed(const std::vector<uint8_t>& packed, size_t size) {
  double best = 1e9;
  for (int k = 0; k < g_runs; k++) {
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

// Pictures and sound from the tools of a Debian machine, in a fresh folder;
// those whose tool is missing are left out.
std::vector<std::string> makeMedia() {
  char dir[] = "/tmp/bench_filters_XXXXXX";
  if (mkdtemp(dir) == nullptr) return {};
  const std::string d = dir;
  const struct {
    const char* name;
    std::string command;
  } media[] = {
      {"logo.bmp", "convert logo: -type TrueColor BMP3:" + d + "/logo.bmp"},
      {"plasma.bmp", "convert -seed 7 -size 1024x768 plasma:fractal -type TrueColor BMP3:" + d + "/plasma.bmp"},
      {"rose.bmp", "convert rose: -resize 1200x -type TrueColor BMP3:" + d + "/rose.bmp"},
      {"speech.wav", "head -c 4000 /usr/share/common-licenses/GPL-3 | espeak-ng --stdin -w " + d + "/speech.wav"},
      {"chord.wav", "sox -n -r 44100 -c 2 -b 16 " + d + "/chord.wav synth 20 pluck C3 pluck E3 tremolo 3 40 reverb 30"},
  };
  std::vector<std::string> files;
  for (const auto& m : media) {
    if (std::system((m.command + " >/dev/null 2>&1").c_str()) == 0) files.push_back(d + "/" + m.name);
  }
  g_mediaFolder = d;
  return files;
}

// Bytes written by a shell command, or 0 when it failed.
size_t outputSize(const std::string& command) {
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return 0;
  char buffer[1 << 16];
  size_t n = 0, got;
  while ((got = std::fread(buffer, 1, sizeof buffer, p)) > 0) n += got;
  return pclose(p) == 0 ? n : 0;
}

// A reference for what a standard x86 branch filter gains on the file: xz's
// LZMA2 (preset 6, raw) with and without its x86 filter, in percent;
// -1000 when xz is missing.
double xzX86Gain(const std::string& path) {
  const std::string quoted = "'" + path + "'";
  const size_t plain = outputSize("xz --format=raw --lzma2=preset=6 -c " + quoted);
  const size_t x86 = outputSize("xz --format=raw --x86 --lzma2=preset=6 -c " + quoted);
  if (plain == 0 || x86 == 0) return -1000;
  return 100.0 * (double(plain) - double(x86)) / double(plain);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  bool profile = false;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a.compare(0, 2, "-r") == 0) {
      g_runs = std::max(1, std::atoi(a.c_str() + 2));
    } else if (a.compare(0, 2, "-k") == 0) {
      g_cache = a.substr(2);
    } else if (a == "-p") {
      profile = true;
    } else if (a.compare(0, 2, "-f") == 0) {
      if (!parseFilterOption(a.substr(2), g_filtered)) {
        std::fprintf(stderr, "unknown filter switch %s\n", a.c_str());
        return 2;
      }
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) {
    files = {"build/native-release/vylsfx", "build/win64/vylsfx.exe", "build/win32/vylsfx.exe",
             "/usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll", "/usr/x86_64-w64-mingw32/lib/zlib1.dll",
             "/usr/lib/x86_64-linux-gnu/libstdc++.so.6"};
    for (const std::string& m : makeMedia()) files.push_back(m);
  }
  if (profile) {
    for (const std::string& f : files) {
      std::vector<uint8_t> data = readFile(f);
      if (!data.empty() && decodeSpeed(pack(f, data, true), data.size()) == 0) return 1;
    }
    return 0;
  }
  std::printf("%-50s %10s %10s %10s %6s %8s %8s %5s %8s\n", "file", "size", "-f-", "filtered", "gain%",
              "MB/s -f-", "MB/s flt", "ratio", "xz-x86%");
  for (const std::string& f : files) {
    std::vector<uint8_t> data = readFile(f);
    if (data.empty()) continue;
    std::vector<uint8_t> plain = pack(f, data, false);
    std::vector<uint8_t> filtered = pack(f, data, true);
    double sp = decodeSpeed(plain, data.size());
    double sf = decodeSpeed(filtered, data.size());
    const double xz = xzX86Gain(f);
    char reference[16] = "-";
    if (xz >= -100) std::snprintf(reference, sizeof reference, "%.2f", xz);
    std::printf("%-50s %10zu %10zu %10zu %6.2f %8.1f %8.1f %5.2f %8s\n", f.c_str(), data.size(), plain.size(),
                filtered.size(), 100.0 * (double(plain.size()) - double(filtered.size())) / double(plain.size()),
                sp, sf, sp > 0 ? sf / sp : 0, reference);
  }
  if (!g_mediaFolder.empty()) std::system(("rm -rf '" + g_mediaFolder + "'").c_str());
  return 0;
}
