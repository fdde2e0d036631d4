// Multi-volume installers end to end: vylpack splits, the Linux module
// follows the set (both numbering schemes, renamed and missing volumes, the
// next-volume question on a terminal) and deals with damaged sets.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "archive/block_format.h"
#include "e2e/e2e_harness_posix.h"
#include "unpack/crc32.h"

namespace {

using e2e::noise;
using e2e::readFile;

// Text that compresses, different on every line.
std::string text(size_t lines, int seed) {
  std::string s;
  for (size_t i = 0; i < lines; i++)
    s += "line " + std::to_string(i * 7919 % 10007 + seed) + " of the volume test, seed " +
         std::to_string(seed) + "\n";
  return s;
}

class VolumeE2e : public e2e::Harness {
 protected:
  void SetUp() override {
    e2e::Harness::SetUp();
    ASSERT_EQ(mkdir(path("run").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("src").c_str(), 0755), 0);
  }

  uint64_t size(const std::string& rel) {
    struct stat st;
    return stat(path(rel).c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
  }
  void rename(const std::string& from, const std::string& to) {
    ASSERT_EQ(0, std::rename(path(from).c_str(), path(to).c_str())) << from;
  }
  void freshRun() {
    ASSERT_EQ(0, std::system(("rm -rf '" + path("run") + "' && mkdir '" + path("run") + "'").c_str()));
  }
  // The installer (or another program) in run/, without a terminal; the
  // comment shown in out_, the lines of the run in err_.
  int runModule(const std::string& command) { return runSplit(command, "run"); }
  // The same on a terminal, each next-volume question answered in turn.
  int runModuleOnTerminal(const std::string& program, const std::vector<std::string>& answers) {
    return runOnTerminal(program, {}, answers, {"to cancel: "}, "run");
  }

  std::set<std::string> tree(const std::string& rel) {
    std::set<std::string> out;
    const std::string root = path(rel);
    for (auto& e : std::filesystem::recursive_directory_iterator(root)) {
      const std::string p = std::filesystem::relative(e.path(), root).generic_string();
      out.insert(e.is_directory() ? p + "/" : p);
    }
    return out;
  }

  // Size of a one-volume archive of the same entries: its file header and
  // packed data are those of the volumes (the split flags change no size).
  uint64_t singleArchiveSize(const std::string& switches, const std::string& paths) {
    std::remove(path("single.vyl").c_str());
    EXPECT_EQ(0, vylpack("a " + switches + " single.vyl " + paths)) << out_;
    return size("single.vyl");
  }
};

// Marker, main block, end block with a volume number: what every volume
// holds besides its entries.
constexpr uint64_t kVolumeFrame = kMarkerSize + kMainHeaderSize + kBlockHeadSize + 2;
constexpr uint64_t kSingleFrame = kMarkerSize + kMainHeaderSize + kBlockHeadSize;

// One stored and one compressed file, each spanning three volumes whose last
// part is a single byte; the set under both numbering schemes.
TEST_F(VolumeE2e, FilesSpanningThreeVolumesWithALastPartOfOneByte) {
  write("src/stored.bin", noise(3001, 7));  // odd: two equal parts and one byte
  const uint64_t storedData = 3001;
  const uint64_t storedHeader = singleArchiveSize("-m0", "src/stored.bin") - kSingleFrame - storedData;
  const uint64_t storedVolume = kVolumeFrame + storedHeader + (storedData - 1) / 2;

  // The compressed file's packed size, made odd by growing the text.
  uint64_t packed = 0, compressedHeader = 0;
  for (int extra = 0; extra < 40; extra++) {
    write("src/packed.txt", text(900, 1) + std::string(size_t(extra), 'z'));
    const uint64_t withData = singleArchiveSize("-m3", "src/packed.txt");
    const uint64_t header = singleArchiveSize("-m0", "src/packed.txt") - kSingleFrame -
                            uint64_t(std::filesystem::file_size(path("src/packed.txt")));
    packed = withData - kSingleFrame - header;
    compressedHeader = header;
    if (packed % 2 == 1) break;
  }
  ASSERT_EQ(packed % 2, 1u);
  ASSERT_LT(packed, std::filesystem::file_size(path("src/packed.txt")) / 2) << "not compressed";
  const uint64_t packedVolume = kVolumeFrame + compressedHeader + (packed - 1) / 2;

  struct Case {
    const char* what;
    std::string switches;
    uint64_t volume;
    const char* file;
    std::vector<std::string> names;
  } cases[] = {
      {"stored, new numbering", "-m0", storedVolume, "src/stored.bin",
       {"set.part1.vyl", "set.part2.vyl", "set.part3.vyl"}},
      {"compressed, new numbering", "-m3", packedVolume, "src/packed.txt",
       {"set.part1.vyl", "set.part2.vyl", "set.part3.vyl"}},
      {"stored, old numbering", "-m0 --old-numbering", storedVolume, "src/stored.bin",
       {"set.vyl", "set.v00", "set.v01"}},
      {"compressed, old numbering", "-m3 --old-numbering", packedVolume, "src/packed.txt",
       {"set.vyl", "set.v00", "set.v01"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, std::system(("rm -f '" + path("") + "'set.*").c_str()));
    ASSERT_EQ(0, vylpack("a " + c.switches + " -v " + std::to_string(c.volume) + " set " + c.file))
        << out_;
    for (const std::string& n : c.names) EXPECT_TRUE(exists(n)) << n;
    // The last volume: frame, header and one byte of data.
    const uint64_t header = c.volume == storedVolume ? storedHeader : compressedHeader;
    EXPECT_EQ(size(c.names[2]), kVolumeFrame + header + 1);
    EXPECT_EQ(size(c.names[0]), c.volume);
    EXPECT_EQ(0, vylpack("t " + c.names[0])) << out_ << err_;
    // The listing shows the file once, with the packed bytes of all three
    // parts, and so does its total.
    const uint64_t fileSize = std::filesystem::file_size(path(c.file));
    const uint64_t packedSize = c.volume == storedVolume ? storedData : packed;
    EXPECT_EQ(0, vylpack("l " + c.names[0])) << out_ << err_;
    char expected[64];
    std::snprintf(expected, sizeof expected, "%14llu %14llu  ", (unsigned long long)fileSize,
                  (unsigned long long)packedSize);
    const std::string listed = std::string(expected) + "1 file, 0 folders";
    EXPECT_NE(out_.find(listed), std::string::npos) << out_;
    size_t lines = 0;
    for (size_t at = out_.find(expected); at != std::string::npos; at = out_.find(expected, at + 1)) lines++;
    EXPECT_EQ(lines, 2u) << out_;  // the file's line and the total
  }
}

// The installer as the first volume: a solid archive of several files across
// volumes, extracted by the Linux module under both schemes.
TEST_F(VolumeE2e, SolidInstallerAcrossVolumes) {
  for (int i = 0; i < 6; i++) write("src/f" + std::to_string(i) + ".txt", text(400 + 50 * i, i));
  // Later volumes are as large as the first, module included: enough noise
  // to fill two of them.
  const uint64_t module = std::filesystem::file_size(VYLSFX_PATH);
  write("src/noise.bin", noise(size_t(2 * module + 30000), 3));
  write("script.txt", ";Setup script\nTitle=Volumes\n");
  const std::string volume = std::to_string(module + 9000);
  struct Case {
    const char* switches;
    const char* installer;
    std::vector<std::string> later;
  } cases[] = {
      {"", "setup.part1.exe", {"setup.part2.vyl", "setup.part3.vyl"}},
      {"--old-numbering", "setup.exe", {"setup.v00", "setup.v01"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installer);
    freshRun();
    ASSERT_EQ(0, vylpack(std::string("a -s -m3 -z script.txt --sfx '" VYLSFX_PATH "' -v ") +
                         volume + " " + c.switches + " setup src"))
        << err_;
    for (const std::string& n : c.later) EXPECT_TRUE(exists(n)) << n;
    EXPECT_LE(size(c.installer), module + 9000);
    EXPECT_EQ(0, runModule(std::string("../") + c.installer)) << err_;
    EXPECT_NE(std::string::npos, out_.find(";Setup script")) << out_;
    for (int i = 0; i < 6; i++) {
      const std::string f = "src/f" + std::to_string(i) + ".txt";
      EXPECT_EQ(read(f), read("run/" + f)) << f;
    }
    EXPECT_EQ(read("src/noise.bin"), read("run/src/noise.bin"));
    // Each later volume is announced.
    for (const std::string& n : c.later)
      EXPECT_NE(std::string::npos, err_.find("Extracting from " + n)) << err_;
    ASSERT_EQ(0, std::system(("rm -f '" + path("") + "'setup.*").c_str()));
  }
}

class VolumeSetE2e : public VolumeE2e {
 protected:
  // An installer of two small files and one big stored file that spans
  // the three volumes setup.part1.exe, setup.part2.vyl, setup.part3.vyl
  // (each as large as the module and 12 000 bytes).
  void SetUp() override {
    VolumeE2e::SetUp();
    write("src/a.txt", "first file");
    write("src/b.txt", "second file");
    const uint64_t module = std::filesystem::file_size(VYLSFX_PATH);
    write("src/c.bin", noise(size_t(module + 30000), 11));
    ASSERT_EQ(0, vylpack("a -m0 --sfx '" VYLSFX_PATH "' -v " + std::to_string(module + 12000) +
                         " setup src/a.txt src/b.txt src/c.bin"))
        << err_;
    ASSERT_TRUE(exists("setup.part3.vyl"));
    ASSERT_FALSE(exists("setup.part4.vyl"));
  }
  void expectEarlierFilesOnly() {
    EXPECT_EQ(std::set<std::string>({"src/", "src/a.txt", "src/b.txt"}), tree("run"));
  }
};

TEST_F(VolumeSetE2e, MissingVolumeWithoutTerminalStopsTheFileThatContinues) {
  rename("setup.part2.vyl", "elsewhere.vyl");
  EXPECT_EQ(3, runModule("../setup.part1.exe")) << err_;
  expectEarlierFilesOnly();
  EXPECT_NE(std::string::npos, err_.find("The required volume is absent")) << err_;
  EXPECT_NE(std::string::npos, err_.find("CRC failed in src\\c.bin")) << err_;
}

TEST_F(VolumeSetE2e, OldNumberingNameIsTakenWithoutAsking) {
  // The old scheme's name after setup.part1.exe, and the one after that.
  rename("setup.part2.vyl", "setup.part1.v00");
  rename("setup.part3.vyl", "setup.part1.v01");
  EXPECT_EQ(0, runModule("../setup.part1.exe")) << err_;
  EXPECT_EQ(read("src/c.bin"), read("run/src/c.bin"));
}

TEST_F(VolumeSetE2e, TerminalQuestionTakesAnotherNameOrCancels) {
  rename("setup.part2.vyl", "moved-2.vyl");
  rename("setup.part3.vyl", "moved-3.vyl");
  // Another name for part 2; part 3 is then looked for after it.
  EXPECT_EQ(0, runModuleOnTerminal(path("setup.part1.exe"), {path("moved-2.vyl")})) << out_;
  EXPECT_EQ(read("src/c.bin"), read("run/src/c.bin"));
  EXPECT_NE(std::string::npos, out_.find("Next volume is required")) << out_;

  // Cancel: the file that continues fails and goes, the others stay.
  freshRun();
  EXPECT_EQ(3, runModuleOnTerminal(path("setup.part1.exe"), {"q"})) << out_;
  expectEarlierFilesOnly();
}

TEST_F(VolumeSetE2e, DamagedSets) {
  // A next volume that is not an archive ends the run; the open output goes.
  const std::string part2 = read("setup.part2.vyl");
  write("setup.part2.vyl", std::string(part2.size(), 'J'));
  EXPECT_EQ(2, runModule("../setup.part1.exe")) << err_;
  EXPECT_NE(std::string::npos, err_.find("unknown format or damaged")) << err_;
  expectEarlierFilesOnly();

  // A truncated middle volume: the file fails its CRC; no crash.
  freshRun();
  write("setup.part2.vyl", part2.substr(0, part2.size() / 2));
  EXPECT_EQ(3, runModule("../setup.part1.exe")) << err_;
  expectEarlierFilesOnly();

  // A part whose stored packed CRC is wrong while its data is intact: the
  // message, then the file's own CRC decides (good here).
  freshRun();
  write("setup.part2.vyl", part2);
  std::string first = read("setup.part1.exe");
  const size_t name = first.rfind("src\\c.bin");
  ASSERT_NE(std::string::npos, name);
  const size_t header = name - kEntryFixedSize;
  ASSERT_EQ(uint8_t(first[header + 2]), BlockFile);
  first[header + 16] = char(first[header + 16] ^ 0x55);  // dataCrc
  const uint16_t length = uint16_t(uint8_t(first[header + 5]) | (uint8_t(first[header + 6]) << 8));
  const uint32_t crc = ~crc32Update(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(&first[header + 2]),
                                     length - 2u);
  first[header] = char(crc);
  first[header + 1] = char(crc >> 8);
  write("setup.part1.exe", first);
  EXPECT_EQ(0, runModule("../setup.part1.exe")) << err_;
  EXPECT_NE(std::string::npos, err_.find("Packed data CRC failed in src\\c.bin")) << err_;
  EXPECT_EQ(read("src/c.bin"), read("run/src/c.bin"));
}

}  // namespace
