// PPMd benchmark on text: the C headers of /usr/include and the text files
// of /usr/share/doc, coded by our PPMd encoder at a few orders and model
// sizes, against bzip2 -9 and xz -6 on the same bytes in the same run, with
// encode and decode speeds. Times are CPU times (user + system; a child's
// from its resource usage), so a busy machine skews the ratios less.
//
//   bench_ppmd [corpus-megabytes [ORDER:MB ...]]   (default 16 MB, six settings)
//
// Our decode time is the best of three runs, each with a fresh decoder (so
// the model's memory is taken and touched anew every time), like the best of
// two that the other tools get.
#include <dirent.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_child.h"
#include "bench_ppmd_corpus.h"
#include "pack/ppmd_encoder.h"
#include "unpack/lz_decoder.h"

extern char** environ;

namespace {

double cpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs a shell command line; returns the child's CPU seconds, or -1.
double runTool(const std::string& commandLine) {
  pid_t pid;
  const char* argv[] = {"sh", "-c", commandLine.c_str(), nullptr};
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    return -1;
  return waitChildCpu(pid);
}

long fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

class BufferIO : public UnpackIO {
 public:
  const std::vector<uint8_t>* packed = nullptr;
  size_t pos = 0;
  uint8_t* out = nullptr;
  size_t outPos = 0;
  int readPacked(uint8_t* buffer, int count) override {
    size_t n = std::min(size_t(count), packed->size() - pos);
    std::memcpy(buffer, packed->data() + pos, n);
    pos += n;
    return int(n);
  }
  void writeUnpacked(const uint8_t* bytes, size_t length) override {
    std::memcpy(out + outPos, bytes, length);
    outPos += length;
  }
};

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = argc > 1 ? size_t(std::atoi(argv[1])) : 16;
  size_t total = megabytes << 20;
  std::vector<uint8_t> corpus = ppmbench::textCorpus(total);
  std::printf("corpus: %zu bytes of text (/usr/include headers, /usr/share/doc text files)\n",
              corpus.size());

  char dir[] = "/tmp/bench_ppmd_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string base = std::string(dir) + "/corpus";
  FILE* f = std::fopen(base.c_str(), "wb");
  std::fwrite(corpus.data(), 1, corpus.size(), f);
  std::fclose(f);
  const double mb = double(corpus.size()) / 1e6;

  struct Tool {
    const char* name;
    const char* pack;
    const char* unpack;
    const char* ext;
    long size = -1;
    double packSeconds = -1;
    double unpackSeconds = -1;
  };
  Tool tools[] = {{"bzip2 -9", "bzip2 -9 -c", "bzip2 -d -c", "bz2"}, {"xz -6", "xz -6 -c", "xz -d -c", "xz"}};
  std::printf("\n%-14s %12s %8s %10s %10s %10s %12s\n", "method", "bytes", "ratio", "vs bzip2", "vs xz-6",
              "pack MB/s", "unpack MB/s");
  for (Tool& t : tools) {
    std::string packed = base + "." + t.ext;
    t.packSeconds = runTool(std::string(t.pack) + " " + base + " > " + packed);
    t.size = t.packSeconds < 0 ? -1 : fileSize(packed);
    if (t.size > 0) {
      double best = 1e9;
      for (int r = 0; r < 2; r++) {
        double s = runTool(std::string(t.unpack) + " " + packed + " > /dev/null");
        if (s >= 0) best = std::min(best, s);
      }
      t.unpackSeconds = best < 1e9 ? best : -1;
    }
    if (t.size < 0) {
      std::printf("%-14s (not available)\n", t.name);
      continue;
    }
    std::printf("%-14s %12ld %8.4f %10s %10s %10.2f %12.2f\n", t.name, t.size,
                double(t.size) / double(corpus.size()), "", "", mb / std::max(t.packSeconds, 1e-6),
                t.unpackSeconds > 0 ? mb / t.unpackSeconds : 0.0);
  }

  struct Setting {
    int order;
    int memoryMb;
  };
  std::vector<Setting> settings = {{4, 16}, {6, 16}, {6, 64}, {8, 64}, {10, 128}, {16, 256}};
  if (argc > 2) {
    settings.clear();
    for (int i = 2; i < argc; i++) {
      Setting s{};
      if (std::sscanf(argv[i], "%d:%d", &s.order, &s.memoryMb) == 2) settings.push_back(s);
    }
  }
  std::vector<uint8_t> out(corpus.size());
  for (const Setting& s : settings) {
    PpmEncoder enc(s.order, s.memoryMb);
    std::vector<uint8_t> packed;
    double t0 = cpuSeconds();
    if (!enc.beginFile(false, packed)) return 1;
    for (size_t at = 0; at < corpus.size(); at += 1 << 20)
      enc.write(corpus.data() + at, std::min<size_t>(1 << 20, corpus.size() - at), packed);
    enc.finishFile(packed);
    double packSeconds = cpuSeconds() - t0;

    double unpackSeconds = 1e9;
    bool ok = true;
    for (int run = 0; run < 3; run++) {
      std::fill(out.begin(), out.end(), uint8_t(0));
      BufferIO io;
      io.packed = &packed;
      io.out = out.data();
      double u0 = cpuSeconds();
      {
        LzDecoder dec(&io);
        if (!dec.setWindow()) return 1;
        dec.destSize = corpus.size();
        dec.decodeFile(29, false);
      }
      unpackSeconds = std::min(unpackSeconds, cpuSeconds() - u0);
      ok = ok && io.outPos == corpus.size() && out == corpus;
    }
    auto vs = [&](const Tool& t, char* text) {
      if (t.size <= 0) return (const char*)"-";
      std::snprintf(text, 16, "%.3f", double(packed.size()) / double(t.size));
      return (const char*)text;
    };
    char name[24], a[16], b[16];
    std::snprintf(name, sizeof name, "vyl -mp%d:%d", s.order, s.memoryMb);
    std::printf("%-14s %12zu %8.4f %10s %10s %10.2f %12.2f%s\n", name, packed.size(),
                double(packed.size()) / double(corpus.size()), vs(tools[0], a), vs(tools[1], b),
                mb / std::max(packSeconds, 1e-6), mb / std::max(unpackSeconds, 1e-6),
                ok ? "" : "  ROUND TRIP FAILED");
  }
  runTool(std::string("rm -rf ") + dir);
  return 0;
}
