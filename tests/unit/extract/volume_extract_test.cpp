// The module's extraction across a volume set, in process (under the
// sanitizers): encrypted, compressed and solid data running over volume
// boundaries, a volume found under another name, and Cancel.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "extract/extractor.h"
#include "pack/archive_ciphers.h"
#include "pack/archive_writer.h"
#include "pack/pack_methods.h"
#include "pack/volume_files.h"
#include "unit/archive/reader_fixture.h"

namespace fs = std::filesystem;

namespace {

// Keeps each volume in memory. The deque starts with one output for the first volume; emplace_back
// on a deque leaves references to earlier elements valid, so the writer's reference to front()
// stays usable as volumes are added.
struct MemoryVolumes : VolumeProvider {
  std::deque<MemoryOutput> outputs{1};
  PackOutput& nextVolume() override {
    outputs.emplace_back();
    return outputs.back();
  }
};

// Line numbers vary as (i * 7919 + seed) % 10007 (i = 1, seed 0 gives 7919), so the text
// compresses well but is not one repeated line.
std::vector<uint8_t> text(size_t lines, int seed) {
  std::string s;
  for (size_t i = 0; i < lines; i++)
    s += "entry " + std::to_string((i * 7919 + seed) % 10007) + " in a solid set\n";
  return std::vector<uint8_t>(s.begin(), s.end());
}

class VolumeExtract : public ArchiveTestBase {
 protected:
  // Three text files, encrypted and compressed as one solid stream, in
  // volumes of 600 bytes named set.part1.vyl, set.part2.vyl, ...
  void SetUp() override {
    // The base SetUp runs first because dir, which it provides, is used right after.
    ArchiveTestBase::SetUp();
    fs::create_directories(dir + "/out");
    SecretPassword password;
    ASSERT_TRUE(password.assign("volume secret", 13));
    PasswordEntryCipher cipher(password);
    std::string why;
    std::unique_ptr<PackEncoder> encoder = createEncoder(3, true, why);
    MemoryVolumes volumes;
    ArchiveWriter writer(volumes.outputs.front());
    writer.setEncoder(encoder.get());
    writer.setEntryCipher(&cipher);
    // Volumes of 600 bytes with the new numbering, small enough that the solid compressed stream
    // runs over several volume boundaries.
    writer.setVolumes({600, true, &volumes});
    writer.begin();
    for (int i = 0; i < 3; i++) {
      // Sizes of 150, 250 and 350 lines, so each file's share of the stream differs.
      contents.push_back(text(size_t(150 + 100 * i), i));
      EntryMeta meta;
      meta.name = "f" + std::to_string(i) + ".txt";
      meta.attributes = kDosAttrArchive;
      MemoryInput in(contents.back());
      writer.addFile(meta, in, contents.back().size());
    }
    writer.finish();
    // Names follow the outputs in order, starting from the first volume name, so file order on
    // disk matches the order the writer produced.
    std::string name = firstVolumeFileName(dir + "/set", true, false);
    for (const MemoryOutput& v : volumes.outputs) {
      names.push_back(write(fs::path(name).filename().string(), v.bytes));
      name = nextVolumeFileName(name, true);
    }
    // At least three volumes guarantee that data crosses more than one boundary.
    ASSERT_GE(names.size(), 3u);
  }

  int extract() {
    // Reset on each call so that an exit code from an earlier run in the same test cannot carry
    // over.
    resetExitState();
    ExtractCommand command;
    std::snprintf(command.archiveName, sizeof command.archiveName, "%s", names[0].c_str());
    std::snprintf(command.destinationPrefix, sizeof command.destinationPrefix, "%s/out/",
                  dir.c_str());
    std::snprintf(command.password, sizeof command.password, "volume secret");
    Extractor extractor;
    extractAll(extractor, command);
    return g_exit.code;
  }

  std::string read(const std::string& name) {
    std::ifstream in(dir + "/out/" + name, std::ios::binary);
    // A sentinel that can never equal any of the generated contents, so a missing file is told
    // apart from an empty one.
    if (!in) return "<missing>";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string content(int i) { return std::string(contents[i].begin(), contents[i].end()); }

  std::vector<std::vector<uint8_t>> contents;
  std::vector<std::string> names;
};

}  // namespace

TEST_F(VolumeExtract, EncryptedSolidStreamAcrossVolumes) {
  EXPECT_EQ(0, extract()) << errorLines();
  for (int i = 0; i < 3; i++) EXPECT_EQ(read("f" + std::to_string(i) + ".txt"), content(i)) << i;
  size_t announced = 0;
  for (const auto& line : ui.lines)
    if (line.text.find("Extracting from set.part") == 0) announced++;
  // The test expects one "Extracting from set.part" announcement for every volume but one.
  EXPECT_EQ(announced, names.size() - 1);
  // All volumes are present, so no prompt should have been needed.
  EXPECT_EQ(ui.unexpectedPrompts, 0);
}

TEST_F(VolumeExtract, MissingVolumeIsAskedForAndCancelStopsTheFileThatGoesOn) {
  const std::string moved = dir + "/elsewhere.part2.vyl";
  // Part 2 and every later volume are moved to "elsewhere" names, so the set cannot go on under
  // its own name past part 1.
  ASSERT_EQ(0, std::rename(names[1].c_str(), moved.c_str()));
  // Given under another name, the set goes on; later volumes follow from
  // that name ("elsewhere.part3.vyl").
  for (size_t v = 2; v < names.size(); v++) {
    const std::string to = dir + "/elsewhere.part" + std::to_string(v + 1) + ".vyl";
    ASSERT_EQ(0, std::rename(names[v].c_str(), to.c_str()));
  }
  // Scripted answer: the user supplies the moved path once. volumePaths records which path was
  // asked for, and that is expected to be part 2's original name.
  ui.volumes.push_back({true, moved});
  EXPECT_EQ(0, extract()) << errorLines();
  ASSERT_EQ(ui.volumePaths.size(), 1u);
  EXPECT_EQ(ui.volumePaths[0], names[1]);
  for (int i = 0; i < 3; i++) EXPECT_EQ(read("f" + std::to_string(i) + ".txt"), content(i)) << i;

  // Cancel: whatever continued fails its CRC (exit code 3) and is gone.
  fs::remove_all(dir + "/out");
  fs::create_directories(dir + "/out");
  ui.lines.clear();
  // The second run answers with a refusal, standing for Cancel, so the volume request fails.
  ui.volumes.push_back({false, ""});
  EXPECT_EQ(3, extract());
  EXPECT_NE(errorLines().find("The required volume is absent"), std::string::npos) << errorLines();
  EXPECT_NE(errorLines().find("CRC failed in the encrypted file"), std::string::npos) << errorLines();
  size_t present = 0;
  for (int i = 0; i < 3; i++) {
    const std::string got = read("f" + std::to_string(i) + ".txt");
    if (got != "<missing>") {
      EXPECT_EQ(got, content(i)) << "a file that stayed is whole";
      present++;
    }
  }
  // The solid stream goes on past part 1, so at least one file cannot be finished and must be
  // gone.
  EXPECT_LT(present, 3u);
}

// Hundreds of tiny volumes: the names run through part9 -> part10 ->
// part100 and v99 -> w00, and the stored file comes back whole.
TEST_F(VolumeExtract, ManyTinyVolumesUnderBothSchemes) {
  std::vector<uint8_t> data(6000);
  // Byte pattern (i * 131 plus i >> 7) so that repeats are unlikely to line up with volume
  // boundaries.
  for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 131 + (i >> 7));
  for (bool newNumbering : {true, false}) {
    SCOPED_TRACE(newNumbering);
    MemoryVolumes volumes;
    ArchiveWriter writer(volumes.outputs.front());
    // 100-byte volumes push the count past 101, so both numbering schemes have to roll over to
    // longer names.
    writer.setVolumes({100, newNumbering, &volumes});
    writer.begin();
    EntryMeta meta;
    meta.name = "tiny.bin";
    MemoryInput in(data);
    writer.addFile(meta, in, data.size());
    writer.finish();
    ASSERT_GT(volumes.outputs.size(), 101u);
    const std::string base = dir + (newNumbering ? "/many" : "/old");
    std::string name = firstVolumeFileName(base, newNumbering, false);
    const std::string first = name;
    std::set<std::string> made;
    for (const MemoryOutput& v : volumes.outputs) {
      write(fs::path(name).filename().string(), v.bytes);
      made.insert(fs::path(name).filename().string());
      name = nextVolumeFileName(name, newNumbering);
    }
    // Each expected name marks a rollover point of its scheme and must appear exactly once among
    // the names made.
    for (const char* expected : newNumbering ? std::vector<const char*>{"many.part10.vyl", "many.part100.vyl"}
                                             : std::vector<const char*>{"old.v99", "old.w00"})
      EXPECT_EQ(made.count(expected), 1u) << expected;

    resetExitState();
    ExtractCommand command;
    std::snprintf(command.archiveName, sizeof command.archiveName, "%s", first.c_str());
    std::snprintf(command.destinationPrefix, sizeof command.destinationPrefix, "%s/out/", dir.c_str());
    Extractor extractor;
    extractAll(extractor, command);
    EXPECT_EQ(g_exit.code, 0) << errorLines();
    EXPECT_EQ(read("tiny.bin"), std::string(data.begin(), data.end()));
    // Removed so that the second scheme's result is checked on a fresh file, not on what the first
    // pass left.
    fs::remove(dir + "/out/tiny.bin");
  }
}
