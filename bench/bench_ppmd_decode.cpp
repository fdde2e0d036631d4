// PPMd decoding speed against bzip2 -d on the same text, in CPU time, with
// the cases taken in turn so that a changing machine load falls on all of
// them alike. The text is the corpus of bench_ppmd; our side is packed at
// one order and model size, bzip2's at -9.
//
//   bench_ppmd_decode [-rRUNS] [-o] [-kCACHE] [corpus-megabytes [ORDER:MB]]
//                     (default 5 runs, 4 MB, 8:64)
//
// Each round times three cases:
//   in process  our decoder on the packed bytes in memory, a fresh decoder
//               each time (window and model memory taken and touched anew),
//               the output handed to a consumer that keeps nothing;
//   process     this program again with -o -r1: a whole process that reads
//               the packed file and decodes it the same way;
//   bzip2 -d    a whole process reading the .bz2 file, output to /dev/null.
// The medians and the ratios of our rates to bzip2's are printed; "process"
// against "bzip2 -d" compares like with like, "in process" leaves out the
// start of a process and the reading of the file.
//
// -o decodes ours only, RUNS times, and prints nothing but the time (for
// profilers: the difference between two run counts is one decode's cost).
// -kCACHE keeps the corpus and both packed files as CACHE.txt, CACHE.vyl and
// CACHE.bz2 and reuses them when present (the processes need them on disk,
// a temporary folder is used otherwise).
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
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

double threadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Runs argv; returns the child's CPU seconds (user + system), or -1.
double runChild(const std::vector<std::string>& args, const char* outputPath) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outputPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  return waitChildCpu(pid);
}

long fileSizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

bool readFile(const std::string& path, std::vector<uint8_t>& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out.clear();
  uint8_t chunk[1 << 16];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
  std::fclose(f);
  return true;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

// Packed bytes in, decoded bytes either compared with the expected ones or
// only counted.
class DecodeIO : public UnpackIO {
 public:
  const std::vector<uint8_t>* packed = nullptr;
  const std::vector<uint8_t>* expected = nullptr;
  size_t pos = 0;
  size_t outPos = 0;
  bool same = true;
  int readPacked(uint8_t* buffer, int count) override {
    size_t n = std::min(size_t(count), packed->size() - pos);
    std::memcpy(buffer, packed->data() + pos, n);
    pos += n;
    return int(n);
  }
  void writeUnpacked(const uint8_t* bytes, size_t length) override {
    if (expected != nullptr)
      same = same && outPos + length <= expected->size() &&
             std::memcmp(expected->data() + outPos, bytes, length) == 0;
    outPos += length;
  }
};

// One decode of the whole stream; false when it did not give size bytes
// (or not the expected ones).
bool decodeOnce(const std::vector<uint8_t>& packed, size_t size,
                const std::vector<uint8_t>* expected) {
  DecodeIO io;
  io.packed = &packed;
  io.expected = expected;
  LzDecoder dec(&io);
  if (!dec.setWindow()) return false;
  dec.destSize = size;
  dec.decodeFile(29, false);
  return io.outPos == size && io.same;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  bool oursOnly = false;
  std::string cache;
  std::vector<const char*> rest;
  for (int i = 1; i < argc; i++) {
    if (std::strncmp(argv[i], "-r", 2) == 0)
      runs = std::max(1, std::atoi(argv[i] + 2));
    else if (std::strcmp(argv[i], "-o") == 0)
      oursOnly = true;
    else if (std::strncmp(argv[i], "-k", 2) == 0)
      cache = argv[i] + 2;
    else
      rest.push_back(argv[i]);
  }
  const size_t megabytes = rest.size() > 0 ? size_t(std::atoi(rest[0])) : 4;
  int order = 8, memoryMb = 64;
  if (rest.size() > 1 && std::sscanf(rest[1], "%d:%d", &order, &memoryMb) != 2) {
    std::fprintf(stderr, "usage: bench_ppmd_decode [-rRUNS] [-o] [-kCACHE] [MB [ORDER:MB]]\n");
    return 2;
  }

  char tempDir[] = "/tmp/bench_ppmd_decode_XXXXXX";
  const bool temporary = cache.empty();
  if (temporary) {
    if (!mkdtemp(tempDir)) return 1;
    cache = std::string(tempDir) + "/corpus";
  }
  const std::string textPath = cache + ".txt", vylPath = cache + ".vyl", bz2Path = cache + ".bz2";

  std::vector<uint8_t> corpus, packed;
  if (oursOnly) {
    // The corpus size is all a decode needs besides the packed bytes.
    FILE* t = std::fopen(textPath.c_str(), "rb");
    if (t == nullptr || !readFile(vylPath, packed)) {
      std::fprintf(stderr, "-o needs a cache made by an earlier run (-kCACHE)\n");
      return 1;
    }
    std::fseek(t, 0, SEEK_END);
    const size_t size = size_t(std::ftell(t));
    std::fclose(t);
    double t0 = threadSeconds();
    for (int r = 0; r < runs; r++)
      if (!decodeOnce(packed, size, nullptr)) return 1;
    std::printf("%.4f\n", threadSeconds() - t0);
    return 0;
  }

  if (!readFile(textPath, corpus) || !readFile(vylPath, packed) || fileSizeOf(bz2Path) <= 0) {
    corpus = ppmbench::textCorpus(megabytes << 20);
    PpmEncoder enc(order, memoryMb);
    packed.clear();
    if (!enc.beginFile(false, packed)) return 1;
    enc.write(corpus.data(), corpus.size(), packed);
    enc.finishFile(packed);
    if (!writeFile(textPath, corpus) || !writeFile(vylPath, packed)) return 1;
    if (runChild({"bzip2", "-9", "-c", textPath}, bz2Path.c_str()) < 0) {
      std::fprintf(stderr, "bzip2 -9 failed\n");
      return 1;
    }
  }
  if (!decodeOnce(packed, corpus.size(), &corpus)) {
    std::fprintf(stderr, "our decoding does not give the corpus back\n");
    return 1;
  }
  std::printf("corpus %zu bytes, ours (-mp%d:%d in %s) %zu bytes, bzip2 -9 %ld bytes, %d rounds\n",
              corpus.size(), order, memoryMb, vylPath.c_str(), packed.size(), fileSizeOf(bz2Path),
              runs);

  std::vector<double> inProcess, process, bzip2;
  for (int r = 0; r < runs; r++) {
    double t0 = threadSeconds();
    if (!decodeOnce(packed, corpus.size(), nullptr)) return 1;
    inProcess.push_back(threadSeconds() - t0);
    double p = runChild({"/proc/self/exe", "-o", "-r1", "-k" + cache}, "/dev/null");
    double b = runChild({"bzip2", "-d", "-c", bz2Path}, "/dev/null");
    if (p < 0 || b < 0) {
      std::fprintf(stderr, "a child failed\n");
      return 1;
    }
    process.push_back(p);
    bzip2.push_back(b);
  }
  const double mb = double(corpus.size()) / 1e6;
  const double bz = median(bzip2);
  std::printf("%-12s %10s %10s %14s\n", "case", "median s", "MB/s", "rate / bzip2");
  auto row = [&](const char* name, const std::vector<double>& times) {
    const double m = median(times);
    std::printf("%-12s %10.4f %10.2f %14.3f\n", name, m, mb / m, bz / m);
  };
  row("in process", inProcess);
  row("process", process);
  row("bzip2 -d", bzip2);
  if (temporary) {
    std::remove(textPath.c_str());
    std::remove(vylPath.c_str());
    std::remove(bz2Path.c_str());
    rmdir(tempDir);
  }
  return 0;
}
