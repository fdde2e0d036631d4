// Compressed installers end to end: vylpack -m1 .. -m5, with and without
// -s, packs a folder of very different files; the Linux module extracts
// them and every byte must come back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_harness_posix.h"

namespace {

using e2e::readFile;

std::string words(size_t size, uint32_t seed) {
  static const char* vocab[] = {"install ", "folder ", "the ", "setup ", "file ", "program\n",
                                "window ", "script ", "path ", "of ", "shortcut ", "data "};
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < size) out += vocab[rng() % 12];
  out.resize(size);
  return out;
}

class LzE2e : public e2e::Harness {
 protected:
  void SetUp() override {
    Harness::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(mkdir(path("src").c_str(), 0755), 0);
    std::string source;
    for (const char* h : {"/usr/include/stdio.h", "/usr/include/stdlib.h", "/usr/include/string.h",
                          "/usr/include/unistd.h"})
      source += readFile(h);
    add("src/source.h", source);
    add("src/program", readFile("/bin/ls", 120000));
    add("src/text.txt", words(150000, 1));
    std::mt19937 rng(2);
    std::string random(60000, '\0');
    for (char& c : random) c = char(rng());
    add("src/random.bin", random);
    add("src/zeros.bin", std::string(200000, '\0'));
    add("src/one", "x");
    add("src/two", "yz");
    // Longer than the decoder's window, with a part that comes back far away.
    std::string big = words(300000, 3) + words(4000000, 4);
    big += big.substr(0, 300000);
    add("src/big.dat", big);
    // Names starting with "__vyl_" are never extracted; in a solid archive
    // its data is still decoded, and the file after it builds on it.
    add("src/__vyl_hidden", words(50000, 5));
    add("src/~after.txt", words(50000, 5) + "end");
    // Already compressed data.
    ASSERT_EQ(run("gzip -9 -c src/text.txt > src/text.gz"), 0);
    files_.push_back("text.gz");
  }
  void add(const std::string& rel, const std::string& data) {
    std::ofstream(path(rel), std::ios::binary) << data;
    if (rel.find("__vyl_") == std::string::npos) files_.push_back(rel.substr(4));
  }
  std::vector<std::string> files_;
};

TEST_F(LzE2e, EveryLevelSolidOrNotExtractsEveryByte) {
  long total = 0;
  for (const std::string& f : files_) total += long(readFile(path("src/" + f)).size());
  for (int level = 1; level <= 5; level++) {
    for (bool solid : {false, true}) {
      const std::string name = "setup" + std::to_string(level) + (solid ? "s" : "");
      const std::string switches = "-m" + std::to_string(level) + (solid ? " -s" : "");
      ASSERT_EQ(run("'" VYLPACK_PATH "' a " + switches + " --sfx '" VYLSFX_PATH "' " + name + " src"),
                0)
          << out_;
      EXPECT_EQ(run("'" VYLPACK_PATH "' t " + name), 0) << name << ": " << out_;
      const std::string folder = "out_" + name;
      ASSERT_EQ(mkdir(path(folder).c_str(), 0755), 0);
      EXPECT_EQ(run("./" + name + " -s '-d" + path(folder) + "'"), 0) << name << ": " << out_;
      for (const std::string& f : files_) {
        EXPECT_TRUE(readFile(path(folder + "/src/" + f)) == readFile(path("src/" + f)))
            << name << ": " << f;
      }
      EXPECT_NE(access(path(folder + "/src/__vyl_hidden").c_str(), F_OK), 0) << name;
      struct stat st;
      ASSERT_EQ(stat(path(name).c_str(), &st), 0);
      struct stat module;
      ASSERT_EQ(stat(VYLSFX_PATH, &module), 0);
      EXPECT_LT(long(st.st_size - module.st_size), total / 3) << name;
    }
  }
}

// A damaged byte inside compressed data fails that file's CRC: the file is
// not left behind, the exit code is 3, and nothing crashes. The installer
// holds one file, so everything but its first and last hundred bytes after
// the module is that file's packed data.
TEST_F(LzE2e, DamagedCompressedDataIsACrcError) {
  ASSERT_EQ(run("'" VYLPACK_PATH "' a -m3 --sfx '" VYLSFX_PATH "' setup src/text.txt"), 0) << out_;
  std::string bytes = readFile(path("setup"));
  struct stat module;
  ASSERT_EQ(stat(VYLSFX_PATH, &module), 0);
  const size_t dataStart = size_t(module.st_size) + 100;
  ASSERT_GT(bytes.size(), dataStart + 100 + 4096) << "the packed data is too small to damage";
  const size_t dataSize = bytes.size() - 100 - dataStart;
  for (int trial = 0; trial < 3; trial++) {
    std::string damaged = bytes;
    size_t at = dataStart + dataSize * size_t(trial + 1) / 4;
    for (size_t i = at; i < at + 4; i++) damaged[i] = char(damaged[i] ^ 0x5A);
    std::ofstream(path("bad"), std::ios::binary) << damaged;
    chmod(path("bad").c_str(), 0755);
    std::system(("rm -rf '" + path("out") + "' && mkdir '" + path("out") + "'").c_str());
    EXPECT_EQ(run("./bad -s '-d" + path("out") + "'"), 3) << "trial " << trial << ": " << out_;
    EXPECT_NE(access(path("out/src/text.txt").c_str(), F_OK), 0) << "trial " << trial;
  }
}

}  // namespace
