// PPMd installers end to end: vylpack -mp at each order class and several
// model sizes, solid or not, and -m5's choice; the Linux module extracts
// every byte. Also damage and a model the machine cannot give memory for.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "e2e/e2e_harness_posix.h"

namespace {

using e2e::readFile;

// Builds a set of sample files under src, packs them into self-extracting installers with vylpack,
// and checks the extracted bytes against the originals. SetUp writes each sample through add(),
// which records its name relative to src. Tests then call packAndExtract() or drive vylpack
// directly through run(), whose output is kept in out_. archiveSize() measures an installer
// without its module. Other tests damage the packed data or limit the address space and check the
// module's exit code.
std::string words(size_t size, uint32_t seed) {
  static const char* vocab[] = {"install ", "folder ", "the ", "setup ", "file ", "program\n",
                                "window ", "script ", "path ", "of ", "shortcut ", "data "};
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < size) {
    out += vocab[rng() % 12];
    if (rng() % 5 == 0) out += std::to_string(rng() % 10000) + " ";
  }
  // Appending a whole word can overshoot, so the result is trimmed to exactly size bytes.
  out.resize(size);
  return out;
}

class PpmdE2e : public e2e::Harness {
 protected:
  void SetUp() override {
    Harness::SetUp();
    // A fatal assertion inside Harness::SetUp only returns from that call, so this stops the
    // fixture from going on after it.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(mkdir(path("src").c_str(), 0755), 0);
    std::string source;
    for (const char* h : {"/usr/include/stdio.h", "/usr/include/stdlib.h", "/usr/include/unistd.h"})
      source += readFile(h);
    add("src/source.h", source);
    add("src/program", readFile("/bin/ls", 100000));
    std::mt19937 rng(2);
    std::string random(40000, '\0');
    for (char& c : random) c = char(rng());
    add("src/random.bin", random);
    add("src/zeros.bin", std::string(100000, '\0'));
    add("src/one", "\x02");  // the escape byte alone
    // Enough text to use up a 1 MB model several times.
    add("src/big.txt", words(2500000, 3));
    add("src/~after.txt", words(50000, 5) + "end");
  }
  void add(const std::string& rel, const std::string& data) {
    write(rel, data);
    // Dropping the "src/" prefix lets the same name be looked up under both the source and the
    // extraction folders.
    files_.push_back(rel.substr(4));
  }
  void packAndExtract(const std::string& name, const std::string& switches) {
    ASSERT_EQ(run("'" VYLPACK_PATH "' a " + switches + " --sfx '" VYLSFX_PATH "' " + name + " src"), 0)
        << out_;
    EXPECT_EQ(run("'" VYLPACK_PATH "' t " + name), 0) << name << ": " << out_;
    const std::string folder = "out_" + name;
    ASSERT_EQ(mkdir(path(folder).c_str(), 0755), 0);
    // The archive holds the directory src itself, so extracted files land under folder/src.
    EXPECT_EQ(run("./" + name + " -s '-d" + path(folder) + "'"), 0) << name << ": " << out_;
    for (const std::string& f : files_)
      EXPECT_TRUE(readFile(path(folder + "/src/" + f)) == readFile(path("src/" + f))) << name << ": " << f;
  }
  long archiveSize(const std::string& name) {
    struct stat st, module;
    if (stat(path(name).c_str(), &st) != 0 || stat(VYLSFX_PATH, &module) != 0) return -1;
    // Gives -1 if either file cannot be stat'ed.
    return long(st.st_size - module.st_size);
  }

  std::vector<std::string> files_;
};

TEST_F(PpmdE2e, OrdersAndModelSizesSolidOrNot) {
  const char* methods[] = {"-mp2:1", "-mp16:1", "-mp19:2", "-mp64:1", "-mp", "-m5"};
  int n = 0;
  for (const char* m : methods) {
    for (bool solid : {false, true}) {
      // Each run gets its own name, setup0 to setup11, because packAndExtract creates out_<name>
      // and fails if it already exists.
      packAndExtract("setup" + std::to_string(n++), std::string(m) + (solid ? " -s" : ""));
    }
  }
  // PPMd beats the best LZ level on the text file alone.
  ASSERT_EQ(run("mkdir t && cp src/big.txt t/"), 0);
  ASSERT_EQ(run("'" VYLPACK_PATH "' a -mp t.vyl t"), 0) << out_;
  ASSERT_EQ(run("'" VYLPACK_PATH "' a -m4 t4.vyl t"), 0) << out_;
  // Integer form of "under 90 percent": if t4.vyl measures 1000, t.vyl must measure under 900.
  EXPECT_LT(archiveSize("t.vyl") * 10, archiveSize("t4.vyl") * 9);
}

TEST_F(PpmdE2e, DamagedPpmdDataIsACrcError) {
  ASSERT_EQ(run("'" VYLPACK_PATH "' a -mp6:4 --sfx '" VYLSFX_PATH "' setup src"), 0) << out_;
  std::string bytes = readFile(path("setup"));
  struct stat module;
  ASSERT_EQ(stat(VYLSFX_PATH, &module), 0);
  for (int trial = 0; trial < 4; trial++) {
    std::string damaged = bytes;
    // Damage lands at 1/6 to 4/6 of the data after the module; with a 1000-byte module and a
    // 7000-byte installer, trial 0 starts at 2000.
    size_t at = size_t(module.st_size) + (damaged.size() - size_t(module.st_size)) * size_t(trial + 1) / 6;
    // Four bytes are flipped, stopping at the end of the file.
    for (size_t i = at; i < at + 4 && i < damaged.size(); i++) damaged[i] = char(damaged[i] ^ 0x5A);
    write("bad", damaged);
    chmod(path("bad").c_str(), 0755);
    // The output folder is recreated so each trial starts empty.
    std::system(("rm -rf '" + path("out") + "' && mkdir '" + path("out") + "'").c_str());
    int rc = run("./bad -s '-d" + path("out") + "'");
    EXPECT_TRUE(rc == 3 || rc == 2) << "trial " << trial << " exit " << rc << ": " << out_;
  }
}

TEST_F(PpmdE2e, ModelMemoryThatCannotBeHadEndsWithExitCode8) {
  ASSERT_EQ(run("'" VYLPACK_PATH "' a -mp4:256 --sfx '" VYLSFX_PATH "' setup src/zeros.bin"), 0) << out_;
  ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
  // 150 MB of address space holds the module and its window, not the model.
  EXPECT_EQ(run("sh -c \"ulimit -v 150000; exec ./setup -s '-d" + path("out") + "'\""), 8) << out_;
  EXPECT_NE(out_.find("Not enough memory"), std::string::npos) << out_;
}

}  // namespace
