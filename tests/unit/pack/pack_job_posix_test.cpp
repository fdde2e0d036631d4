// From user paths to archive entries, on a real folder tree.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "pack/pack_job.h"

namespace {

// Fixture giving each test a fresh directory made by mkdtemp under /tmp. Tests that chdir into it
// so relative paths become entry names get their starting directory back in TearDown.
class PackTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing X characters in place, so the template must be a writable
    // array; root_ then takes the created name.
    char tmpl[] = "/tmp/vylpack_job_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // The working directory is saved before any test changes it, so TearDown can return there
    // before deleting the tree it may be standing in.
    ASSERT_NE(getcwd(cwd_, sizeof(cwd_)), nullptr);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(cwd_), 0);
    // Write permission is added recursively first, so items a test made read-only (chmod 0444
    // below) do not stop the removal.
    const std::string cmd = "chmod -R u+w '" + root_ + "' && rm -rf '" + root_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the next line runs.
  void file(const std::string& rel, const std::string& content) {
    std::ofstream(path(rel), std::ios::binary) << content;
  }
  void dir(const std::string& rel) { ASSERT_EQ(mkdir(path(rel).c_str(), 0755), 0); }

  std::string root_;
  char cwd_[4096] = {};
};

// Flattens the collected items to their archive names, so a whole ordering is checked with one
// comparison.
std::vector<std::string> namesOf(const CollectResult& r) {
  std::vector<std::string> names;
  for (const PackItem& i : r.items) names.push_back(i.archiveName);
  return names;
}

}  // namespace

// Each row maps an input path to its expected name. Separators become backslashes, and leading ./,
// a root slash and a drive prefix are dropped. Every .. component is dropped rather than applied,
// so a/../../b gives a\b. A lone . or / gives an empty name.
TEST(PackJob, ArchiveNamesStayRelative) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"dir", "dir"},           {"dir/sub/f.txt", "dir\\sub\\f.txt"},
      {"./dir/", "dir"},        {"../up/x", "up\\x"},
      {"/abs/path", "abs\\path"}, {"C:\\x\\y", "x\\y"},
      {"a/../../b", "a\\b"},    {".", ""},
      {"/", ""},
  };
  // Streaming the input path into the failure message identifies the failing row.
  for (const auto& c : cases) EXPECT_EQ(archiveNameForPath(c.path), c.name) << c.path;
}

// Expected order: entries within a folder ascend by name (a.txt, b.txt, empty, sub), and each
// folder's own entry follows its contents. For example, d\sub\z precedes d\sub and everything in d
// precedes d. Arguments are handled in the order given, so top.bin comes last.
TEST_F(PackTree, FoldersRecurseInNameOrderWithContentsFirst) {
  dir("d");
  dir("d/sub");
  dir("d/empty");
  file("d/b.txt", "bb");
  file("d/a.txt", "a");
  file("d/sub/z", "");
  file("top.bin", "0123456789");
  // Only a.txt loses write permission, so its attribute word must differ from the otherwise
  // identical b.txt.
  chmod(path("d/a.txt").c_str(), 0444);
  // Names are derived from the paths as given, so the paths passed below must be relative to the
  // tree's root.
  ASSERT_EQ(chdir(root_.c_str()), 0);
  // The leading ./ of the second argument is dropped, as in the name table above.
  const CollectResult r = collectItems({"d", "./top.bin"}, 0, 0);
  EXPECT_TRUE(r.warnings.empty());
  const std::vector<std::string> expected = {"d\\a.txt",  "d\\b.txt", "d\\empty", "d\\sub\\z",
                                             "d\\sub",    "d",        "top.bin"};
  EXPECT_EQ(namesOf(r), expected);
  for (const PackItem& i : r.items) {
    SCOPED_TRACE(i.archiveName);
    if (i.archiveName == "d\\a.txt") {
      EXPECT_EQ(i.info.attributes, 0x21u);  // read-only: nobody may write it
    }
    if (i.archiveName == "d\\b.txt") {
      EXPECT_EQ(i.info.attributes, 0x20u);
    }
    if (i.archiveName == "d\\sub") {
      EXPECT_EQ(i.info.attributes, 0x10u);
      EXPECT_TRUE(i.info.isDirectory);
    }
    if (i.archiveName == "top.bin") {
      // The size is the 10 bytes written in the setup above.
      EXPECT_EQ(i.info.size, 10u);
    }
  }
}

// Fractions are kept in 100-nanosecond units. So 123456789 ns becomes 1234567: the last digit is
// cut off, not rounded up to 1234568.
TEST_F(PackTree, TimesKeepTheirFraction) {
  file("t", "x");
  // 2021-03-04 05:06:07.1234567 UTC in a fixed zone.
  const char* zone = getenv("TZ");
  const std::string savedZone = zone ? zone : "";
  // Forcing UTC makes the hour check independent of the machine's zone. The earlier value, or its
  // absence, is restored at the end so later tests see the original zone.
  setenv("TZ", "UTC", 1);
  tzset();
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = 1614834367;
  times[0].tv_nsec = times[1].tv_nsec = 123456789;
  // times[0] sets the access time and times[1] the modification time; both get the same value, so
  // both fractions must match.
  ASSERT_EQ(utimensat(AT_FDCWD, path("t").c_str(), times, 0), 0);
  SourceInfo info;
  ASSERT_TRUE(statSource(path("t"), info));
  EXPECT_EQ(info.modified.year, 2021);
  EXPECT_EQ(info.modified.month, 3);
  EXPECT_EQ(info.modified.day, 4);
  EXPECT_EQ(info.modified.hour, 5);
  EXPECT_EQ(info.modified.minute, 6);
  EXPECT_EQ(info.modified.second, 7);
  EXPECT_EQ(info.modified.fraction, 1234567u);
  EXPECT_EQ(info.accessed.fraction, 1234567u);
  if (zone)
    setenv("TZ", savedZone.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST_F(PackTree, MissingPathsLoopsAndTheArchiveItself) {
  // A path that does not exist is an error for the whole call, not a warning.
  EXPECT_THROW(collectItems({path("absent")}, 0, 0), InputError);

  dir("d");
  file("d/keep", "k");
  // This file's device and inode are passed to collectItems below, so it is treated as the archive
  // being written.
  file("d/out.vyl", "being written");
  // The link points at d itself; following it would recurse without end.
  ASSERT_EQ(symlink(".", path("d/loop").c_str()), 0);
  ASSERT_EQ(mkfifo(path("d/pipe").c_str(), 0644), 0);  // reading it would wait forever
  struct stat st;
  ASSERT_EQ(stat(path("d/out.vyl").c_str(), &st), 0);
  ASSERT_EQ(chdir(root_.c_str()), 0);
  // d/keep is reached twice, once inside d and once named directly.
  const CollectResult r = collectItems({"d", "d/keep"}, uint64_t(st.st_dev), uint64_t(st.st_ino));
  // out.vyl is left out without a warning (the three warnings are link, pipe and duplicate), and
  // d\keep is listed only once.
  EXPECT_EQ(namesOf(r), (std::vector<std::string>{"d\\keep", "d"}));
  // The link back up, the pipe and the path named twice are reported, not
  // followed.
  ASSERT_EQ(r.warnings.size(), 3u);
}
