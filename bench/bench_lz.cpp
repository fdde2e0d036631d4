// LZ codec benchmark: one corpus of files any Debian system has (headers,
// programs, libraries), compressed at every level of our encoder and by the
// usual tools, and decompressed by our decoder and by those tools, all in
// the same run. Times are CPU times (user + system; a child's from its
// resource usage), so a busy machine skews the ratios less than wall time.
//
//   bench_lz [corpus-megabytes]      (default 24)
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
#include <ctime>
#include <string>
#include <vector>

#include "bench_child.h"
#include "bench_ppmd_corpus.h"
#include "pack/lz_encoder.h"
#include "unpack/lz_decoder.h"

// Passed to posix_spawn so that the shell, and each tool it runs, inherits this process's
// environment.
extern char** environ;

namespace {

using ppmbench::collect;
using ppmbench::isHeader;
bool isAny(const std::string&) { return true; }
// A substring match, so versioned names such as libstdc++.so.6 count as libraries too.
bool isLibrary(const std::string& n) { return n.find(".so") != std::string::npos; }

// Cumulative CPU time of this process, so callers subtract two readings to time one stretch.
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
  // Run through /bin/sh -c so that the redirections in the command line work; a failed spawn gives
  // -1, as does a failing tool through waitChildCpu.
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    return -1;
  return waitChildCpu(pid);
}

long fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

// The caller sets packed and out, and resets pos and outPos before each decode; out must hold the
// whole output.
class BufferIO : public UnpackIO {
 public:
  const std::vector<uint8_t>* packed = nullptr;
  size_t pos = 0;
  uint8_t* out = nullptr;
  size_t outPos = 0;
  int readPacked(uint8_t* buffer, int count) override {
    // Clamped to the bytes left, so a read at the end returns 0.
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
  size_t megabytes = argc > 1 ? size_t(std::atoi(argv[1])) : 24;
  // For the default 24, total is 25165824 bytes and the three limits are 10066329, 17616076 and
  // 25165824.
  size_t total = megabytes << 20;
  std::vector<uint8_t> corpus;
  collect("/usr/include", isHeader, total * 4 / 10, corpus);
  collect("/usr/bin", isAny, total * 7 / 10, corpus);
  collect("/usr/lib/x86_64-linux-gnu", isLibrary, total, corpus);
  // Falls back to all of /usr/lib only while the corpus is still short of total.
  if (corpus.size() < total) collect("/usr/lib", isAny, total, corpus);
  std::printf("corpus: %zu bytes (/usr/include headers, /usr/bin programs, libraries)\n",
              corpus.size());

  char dir[] = "/tmp/bench_lz_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string base = std::string(dir) + "/corpus";
  // Written to a temporary file so that every external tool reads the same bytes.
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
  // bzip2 has no unpack command, so its decompression is never timed and shows "-".
  Tool tools[] = {{"gzip -9", "gzip -9 -c", "gzip -d -c", "gz"},
                  {"bzip2 -9", "bzip2 -9 -c", nullptr, "bz2"},
                  {"zstd -19", "zstd -19 -q -c", "zstd -d -q -c", "zst"},
                  {"xz -6", "xz -6 -c", "xz -d -c", "xz"}};
  for (Tool& t : tools) {
    std::string packed = base + "." + t.ext;
    t.packSeconds = runTool(std::string(t.pack) + " " + base + " > " + packed);
    // A failed pack leaves size at -1, which the table prints as not available.
    t.size = t.packSeconds < 0 ? -1 : fileSize(packed);
    if (t.unpack && t.size > 0) {
      double best = 1e9;
      for (int r = 0; r < 3; r++) {
        double s = runTool(std::string(t.unpack) + " " + packed + " > /dev/null");
        if (s >= 0) best = std::min(best, s);
      }
      // Stays -1 when all three runs failed, so no rate is printed for that tool.
      t.unpackSeconds = best < 1e9 ? best : -1;
    }
  }
  const Tool& gzip = tools[0];

  std::printf("\n%-10s %12s %8s %9s %10s %10s %10s %10s %10s\n", "method", "bytes", "ratio",
              "MB/s in", "vs gzip-9", "vs bzip2", "vs zstd19", "vs xz-6", "unpack MB/s");
  for (const Tool& t : tools) {
    if (t.size < 0) {
      std::printf("%-10s (not available)\n", t.name);
      continue;
    }
    char unpack[32] = "-";
    if (t.unpackSeconds > 0) std::snprintf(unpack, sizeof unpack, "%.0f", mb / t.unpackSeconds);
    // The 1e-6 floor keeps a time that rounds to zero from dividing by zero.
    std::printf("%-10s %12ld %8.4f %9.2f %10s %10s %10s %10s %10s\n", t.name, t.size,
                double(t.size) / double(corpus.size()), mb / std::max(t.packSeconds, 1e-6), "", "",
                "", "", unpack);
  }

  std::vector<uint8_t> out(corpus.size());
  double bestLevelUnpack = 0;  // our decoder on the best level's data
  for (int level = kLzMinLevel; level <= kLzMaxLevel; level++) {
    LzEncoder enc(level);
    std::vector<uint8_t> packed;
    double t0 = cpuSeconds();
    enc.beginFile(false);
    // The corpus goes in as 1 MiB slices into one stream, as in the other benchmarks.
    for (size_t at = 0; at < corpus.size(); at += 1 << 20)
      enc.write(corpus.data() + at, std::min<size_t>(1 << 20, corpus.size() - at), packed);
    enc.finishFile(packed);
    double packSeconds = cpuSeconds() - t0;

    BufferIO io;
    io.packed = &packed;
    io.out = out.data();
    LzDecoder dec(&io);
    if (!dec.setWindow()) return 1;
    double best = 1e9;
    for (int r = 0; r < 3; r++) {
      // Both positions are reset each run, so all three decodes read the same input into the same
      // output.
      io.pos = 0;
      io.outPos = 0;
      double u0 = cpuSeconds();
      dec.destSize = corpus.size();
      dec.decodeFile(kLzVersion, false);
      best = std::min(best, cpuSeconds() - u0);
    }
    // Checked once, after the last of the three runs.
    bool ok = io.outPos == corpus.size() && out == corpus;
    double unpackRate = mb / std::max(best, 1e-6);
    if (level == kLzMaxLevel) bestLevelUnpack = unpackRate;
    auto vs = [&](const Tool& t) {
      // Four rotating static buffers, because one printf evaluates four vs() calls and each result
      // must stay valid until it prints; slot++ & 3 cycles 0, 1, 2, 3.
      static char text[4][16];
      static int slot = 0;
      char* s = text[slot++ & 3];
      if (t.size <= 0) return (const char*)"-";
      // Our packed size over the tool's size: below 1 means ours is smaller, for example 0.950
      // when ours is 5% smaller.
      std::snprintf(s, 16, "%.3f", double(packed.size()) / double(t.size));
      return (const char*)s;
    };
    char name[16];
    std::snprintf(name, sizeof name, "vyl -m%d", level);
    std::printf("%-10s %12zu %8.4f %9.2f %10s %10s %10s %10s %10.0f%s\n", name, packed.size(),
                double(packed.size()) / double(corpus.size()), mb / std::max(packSeconds, 1e-6),
                vs(tools[0]), vs(tools[1]), vs(tools[2]), vs(tools[3]), unpackRate,
                ok ? "" : "  ROUND TRIP FAILED");
  }

  std::printf("\ndecompression speed of our decoder (-m%d data) against the tools, same output"
              " bytes (higher is faster):\n", kLzMaxLevel);
  for (const Tool& t : tools) {
    if (t.unpackSeconds > 0)
      std::printf("  vs %-14s %.2fx\n", t.unpack ? t.unpack : t.name, bestLevelUnpack / (mb / t.unpackSeconds));
  }
  (void)gzip;
  std::string cleanup = std::string("rm -rf ") + dir;
  // The temporary folder, with the corpus and every tool's packed file, is removed through the
  // same shell runner.
  runTool(cleanup);
  return 0;
}
