// Files packed by worker threads: the archive is the one a single thread
// writes, errors and progress come in list order, and encrypted volumes
// still extract.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "pack/archive_check.h"
#include "pack/archive_ciphers.h"
#include "pack/pack_job.h"
#include "pack/pack_methods.h"
#include "pack/volume_files.h"

namespace fs = std::filesystem;

namespace {

// Deterministic compressible text. Each step of a linear congruential generator picks one of the
// 14 words from bits 16 and up, and the result is cut to exactly size. The same seed always gives
// the same bytes, so separate runs pack identical input.
std::string textOf(size_t size, uint32_t seed) {
  static const char* words[] = {"struct ", "return ", "int ", "value", "(", ");\n", "  ", "if ",
                                "#define ", "0x", "size_t", " = ", "{\n", "}\n"};
  std::string s;
  while (s.size() < size) {
    seed = seed * 1103515245u + 12345u;
    s += words[(seed >> 16) % 14];
  }
  s.resize(size);
  return s;
}

// Each byte is the top 8 bits of the generator's state, giving data with little structure that
// packs poorly.
std::string noiseOf(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  for (char& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = char(seed >> 24);
  }
  return s;
}

// Fixture holding a 24-file tree in a directory named by the run's random seed and the test name,
// so separate tests do not share a folder. The working directory moves into it so entries are
// named tree\....
class ParallelPack : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("vyl_parallel_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftovers from an earlier run under the same name are removed first.
    fs::remove_all(root_);
    fs::create_directories(root_ / "tree" / "sub");
    // Entries are named as the paths are given: relative to here.
    cwd_ = fs::current_path();
    fs::current_path(root_);
    // Text that packs, noise that is stored instead, empty files, a folder,
    // and files above the size the workers take.
    for (int i = 0; i < 24; i++) {
      std::string content;
      switch (i % 6) {
        case 0: content = textOf(3000 + 700 * size_t(i), uint32_t(i)); break;
        case 1: content = noiseOf(2000 + 50 * size_t(i), uint32_t(i)); break;
        case 2: content = ""; break;
        case 3: content = textOf(kBig + 1000, uint32_t(i)); break;
        case 4: content = textOf(40 + size_t(i), uint32_t(i)); break;
        default: content = textOf(9000, uint32_t(i)) + noiseOf(3000, uint32_t(i)); break;
      }
      write((i % 2 ? "tree/sub/f" : "tree/f") + std::to_string(100 + i), content);
    }
  }
  void TearDown() override {
    fs::current_path(cwd_);
    fs::remove_all(root_);
  }

  void write(const std::string& rel, const std::string& content) {
    std::ofstream(root_ / rel, std::ios::binary) << content;
  }
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Lists the tree through collectItems, exactly as a packing run would, giving writeItems the
  // same order every time.
  std::vector<PackItem> items() {
    return collectItems({"tree"}, 0, 0).items;
  }
  // Each worker builds its own non-solid encoder through makeEncoder. method is captured by value
  // because the settings outlive this call.
  static ParallelPacking parallel(int method, unsigned threads) {
    ParallelPacking p;
    p.threads = threads;
    p.makeEncoder = [method]() {
      std::string whyNot;
      return createEncoder(method, false, whyNot);
    };
    p.maxPreparedSize = kBig;
    p.memoryBudget = 3 * kBig;  // a few files ahead at most
    return p;
  }
  // The archive in memory; the names in the order onItem saw them.
  std::vector<uint8_t> pack(int method, unsigned threads, std::vector<std::string>* seen = nullptr) {
    std::string whyNot;
    std::unique_ptr<PackEncoder> encoder = createEncoder(method, false, whyNot);
    MemoryOutput out;
    ArchiveWriter writer(out);
    // The writer gets its own encoder as well as the parallel settings, so with one thread the
    // output is the single-thread archive used as reference.
    writer.setEncoder(encoder.get());
    writer.begin();
    const ParallelPacking p = parallel(method, threads);
    writeItems(
        writer, items(),
        [&](const PackItem& item) {
          if (seen) seen->push_back(item.archiveName);
        },
        false, &p);
    writer.finish();
    return out.bytes;
  }

  static constexpr size_t kBig = 20000;
  fs::path root_, cwd_;
};

}  // namespace

TEST_F(ParallelPack, SameBytesAsOneThreadAndTheyTestSound) {
  // The one-thread archive is the reference. Every multi-thread archive must equal it byte for
  // byte, and the reference is also written to disk and verified with testArchive.
  for (int method : {1, 3, 5}) {
    const std::vector<uint8_t> one = pack(method, 1);
    // PPMd models are large: fewer of them at once.
    for (unsigned threads : method == 5 ? std::vector<unsigned>{2} : std::vector<unsigned>{2, 5}) {
      const std::vector<uint8_t> many = pack(method, threads);
      EXPECT_TRUE(many == one) << "-m" << method << " with " << threads << " threads";
    }
    const fs::path file = root_ / "a.vyl";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(one.data()),
                                                std::streamsize(one.size()));
    EXPECT_EQ(testArchive(file.string()), PackExitOk) << "-m" << method;
  }
}

TEST_F(ParallelPack, AFailureSurfacesAtItsOwnEntryAfterTheOnesBefore) {
  std::vector<PackItem> list = items();
  // Gone since the listing: the sixth file cannot be opened.
  size_t gone = 0;
  // Only non-empty non-folder items are counted, so gone is the list index of the sixth such file.
  for (size_t i = 0, files = 0; i < list.size(); i++) {
    if (!list[i].info.isDirectory && list[i].info.size > 0 && ++files == 6) gone = i;
  }
  // gone stays 0 if fewer than six such files exist, which this assertion catches.
  ASSERT_GT(gone, 0u);
  // The file is deleted after listing: its item keeps the listed size, but opening it during
  // writing fails.
  fs::remove(list[gone].sourcePath);
  for (unsigned threads : {1u, 4u}) {
    std::string whyNot;
    std::unique_ptr<PackEncoder> encoder = createEncoder(3, false, whyNot);
    MemoryOutput out;
    ArchiveWriter writer(out);
    writer.setEncoder(encoder.get());
    writer.begin();
    const ParallelPacking p = parallel(3, threads);
    std::vector<std::string> seen;
    EXPECT_THROW(writeItems(writer, list, [&](const PackItem& item) { seen.push_back(item.archiveName); },
                            false, &p),
                 std::runtime_error)
        << threads;
    // With 1 and 4 threads alike, onItem saw every entry up to and including the failing one and
    // none after it. The writer holds exactly the entries listed before it, folders included.
    ASSERT_EQ(seen.size(), gone + 1) << threads;
    EXPECT_EQ(seen.back(), list[gone].archiveName);
    EXPECT_EQ(writer.entriesWritten(), gone) << threads;
  }
}

// Three workers pack into 9000-byte encrypted volumes, and extraction from the first volume must
// restore all 24 files.
TEST_F(ParallelPack, EncryptedVolumesExtractWhole) {
  SecretPassword password;
  ASSERT_TRUE(password.assign("pa55", 4));
  const std::string first = (root_ / "set.part1.vyl").string();
  {
    std::string whyNot;
    std::unique_ptr<PackEncoder> encoder = createEncoder(3, false, whyNot);
    VolumeFiles files(first, true, false);
    ArchiveWriter writer(files.first());
    writer.setEncoder(encoder.get());
    VolumeSettings volumes;
    volumes.size = 9000;
    volumes.provider = &files;
    writer.setVolumes(volumes);
    PasswordEntryCipher entries(password);
    writer.setEntryCipher(&entries);
    writer.begin();
    const ParallelPacking p = parallel(3, 3);
    writeItems(writer, items(), nullptr, false, &p);
    writer.finish();
    // All volumes must be closed before extraction opens them.
    files.close();
    ASSERT_GT(files.names().size(), 3u);
  }
  ExtractRequest request;
  request.archive = first;
  request.destination = (root_ / "out").string();
  request.overwrite = 1;
  request.password = "pa55";
  ASSERT_EQ(extractArchiveFiles(request), 0);
  size_t compared = 0;
  // Every regular file in the source tree is compared with its extracted copy, empty ones
  // included; the count 24 matches the files made in SetUp.
  for (const auto& e : fs::recursive_directory_iterator(root_ / "tree")) {
    if (!e.is_regular_file()) continue;
    const fs::path rel = fs::relative(e.path(), root_);
    EXPECT_EQ(read(root_ / "out" / rel), read(e.path())) << rel;
    compared++;
  }
  EXPECT_EQ(compared, 24u);
}
