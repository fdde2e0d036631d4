/*
 * Unit tests for DiskFile against real files, each test in a fresh temporary folder: deleting
 * unfinished outputs, reading, writing, seeking and sizing, read-ahead on files opened for
 * reading, failed opens and creates and how they are reported, wide names, times and attributes,
 * the table of open files that runFatalCleanups closes, SavedPosition, and write or read errors
 * that end the process. Each test resets the run and exit state and sends prompts to a ScriptedUi,
 * whose recorded lines and retry texts it then checks. Death tests use the threadsafe style, so
 * the child runs the test again from its start.
 */
#include "extract/disk_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "run/exit_state.h"
#include "run/run_state.h"
#include "ui/scripted_ui.h"
#include "util/file_system.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes, so contents can be compared after the DiskFile has closed it.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets a folder named after it. The folder is emptied first, so leftovers from an
// earlier run cannot change results, and is removed again afterward.
class DiskFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetRunState();
    resetExitState();
    // DiskFile's messages and prompts go to ui, which is how tests read the lines and retry texts
    // it recorded.
    setUserInterface(&ui);
    dir = fs::temp_directory_path() /
          (std::string("vyl_disk_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    // Unhooked before the ui member is destroyed, so nothing later reaches an interface that no
    // longer exists.
    setUserInterface(nullptr);
    fs::remove_all(dir);
  }
  // Builds a full path inside the test's folder for a bare file name.
  std::string path(const char* name) const { return (dir / name).string(); }

  ScriptedUi ui;
  fs::path dir;
};

// A created file that is never closed is deleted when its object is destroyed. A closed file, a
// file only opened, or a file whose deleteIfIncomplete is cleared is kept. The four blocks share
// one path, so each block relies on what the previous one left.
TEST_F(DiskFileTest, UnclosedOutputIsDeletedOnDestruction) {
  std::string out = path("out.bin");
  {
    DiskFile f;
    ASSERT_TRUE(f.create(out.c_str()));
    EXPECT_TRUE(f.newlyCreated);
    f.write("data", 4);
    EXPECT_TRUE(f.written);
    EXPECT_TRUE(fs::exists(out));
  }
  EXPECT_FALSE(fs::exists(out));
  {
    DiskFile f;
    ASSERT_TRUE(f.create(out.c_str()));
    f.write("data", 4);
    EXPECT_TRUE(f.close());
  }
  EXPECT_EQ(slurp(out), "data");
  {
    DiskFile f;  // opened, not created: never deleted
    ASSERT_TRUE(f.open(out.c_str()));
    EXPECT_FALSE(f.newlyCreated);
  }
  EXPECT_TRUE(fs::exists(out));
  {
    DiskFile f;
    ASSERT_TRUE(f.create(out.c_str()));
    f.deleteIfIncomplete = false;
  }
  EXPECT_TRUE(fs::exists(out));
}

// Ten bytes written leave the position at 10. Seeking -4 from the end gives 6, and -2 from there
// gives 4, so readByte returns '4' and the next read gets the 5 bytes left. After that, read
// returns 0 and readByte returns 0.
TEST_F(DiskFileTest, ReadWriteSeekAndSizes) {
  std::string out = path("rw.bin");
  DiskFile f;
  ASSERT_TRUE(f.create(out.c_str()));
  EXPECT_STREQ(f.name, out.c_str());
  f.write("0123456789", 10);
  EXPECT_EQ(f.tell(), 10);
  EXPECT_EQ(f.length(), 10);
  EXPECT_EQ(f.tell(), 10);  // length keeps the position
  EXPECT_TRUE(f.seek(-4, SeekEnd));
  EXPECT_EQ(f.tell(), 6);
  EXPECT_TRUE(f.seek(-2, SeekCurrent));
  EXPECT_EQ(f.readByte(), '4');
  char buf[16] = {};
  EXPECT_EQ(f.read(buf, 16), 5);
  EXPECT_STREQ(buf, "56789");
  EXPECT_EQ(f.read(buf, 16), 0);
  EXPECT_EQ(f.readByte(), 0);
  // Growing the file to 5 << 20 bytes is expected to leave the position at 0, unlike length(),
  // which keeps it.
  EXPECT_TRUE(f.setLength(int64_t{5} << 20));
  EXPECT_EQ(f.tell(), 0);
  EXPECT_EQ(f.length(), int64_t{5} << 20);
  EXPECT_TRUE(f.seek(3, SeekStart));
  // Cutting at position 3 keeps "012", which is what the file holds after close.
  EXPECT_TRUE(f.truncateHere());
  EXPECT_EQ(f.length(), 3);
  EXPECT_FALSE(f.isDevice());
  int before = f.closeCount;
  // closeCount goes up by exactly one for a real close.
  EXPECT_TRUE(f.close());
  EXPECT_EQ(f.closeCount, before + 1);
  // A second close and a seek on a closed file both report success without acting.
  EXPECT_TRUE(f.close());  // nothing open
  EXPECT_TRUE(f.seek(100, SeekStart));  // closed: succeeds, does nothing
  EXPECT_EQ(slurp(out), "012");
}

// A file opened for reading reads ahead: every mix of small and large reads
// and seeks (inside what was read ahead, behind it, past it, from the end)
// must give the bytes and positions the file has, as plain reads would.
TEST_F(DiskFileTest, ReadAheadGivesTheFilesBytesAndPositions) {
  // 300000 bytes, several times the 80000-byte buffer, with a pattern that changes with the
  // offset, so bytes read from the wrong place fail the memcmp.
  std::string in = path("ahead.bin");
  std::vector<char> data(300000);
  for (size_t i = 0; i < data.size(); i++) data[i] = char((i * 131 + (i >> 9)) & 0xFF);
  std::ofstream(in, std::ios::binary).write(data.data(), std::streamsize(data.size()));
  DiskFile f;
  ASSERT_TRUE(f.open(in.c_str()));
  EXPECT_EQ(f.length(), int64_t(data.size()));
  // seekTo -1 together with SeekStart means no seek. Any other pair is passed to seek first.
  struct Step {
    int64_t seekTo;  // -1: read on from here
    int method;
    int count;
  };
  // Trace: 7 bytes from 0 end at 7, and 60 more end at 67. Seeking to 5 and reading 10 ends at 15,
  // and 70000 more end at 70015. Going back 3 to 70012 and reading 40 ends at 70052. Later, -10
  // from the end lands at 299990, and the 100-byte read there is cut to 10.
  const Step steps[] = {
      {-1, SeekStart, 7},     {-1, SeekStart, 60},     {5, SeekStart, 10},
      {-1, SeekStart, 70000}, {-3, SeekCurrent, 40},   {100, SeekStart, 65600},
      {-1, SeekStart, 20},    {-10, SeekEnd, 100},     {299990 - 5000, SeekStart, 3},
      {12, SeekStart, 1},     {-1, SeekStart, 40000},  {200000, SeekStart, 32768},
  };
  int64_t pos = 0;
  std::vector<char> buf(80000);
  for (const Step& s : steps) {
    // The expected position is tracked alongside the file: absolute for SeekStart, added to the
    // current position for SeekCurrent, added to the size for SeekEnd.
    if (s.seekTo != -1 || s.method != SeekStart) {
      ASSERT_TRUE(f.seek(s.seekTo, s.method));
      pos = s.method == SeekStart ? s.seekTo
            : s.method == SeekCurrent ? pos + s.seekTo
                                      : int64_t(data.size()) + s.seekTo;
    }
    ASSERT_EQ(f.tell(), pos);
    // Reads past the end are cut to what is left, so the expected count is the smaller of the
    // request and the bytes remaining.
    int want = int(std::min<int64_t>(s.count, int64_t(data.size()) - pos));
    ASSERT_EQ(f.read(buf.data(), s.count), want) << "at " << pos;
    ASSERT_EQ(0, std::memcmp(buf.data(), data.data() + pos, size_t(want))) << "at " << pos;
    pos += want;
    ASSERT_EQ(f.tell(), pos);
  }
  EXPECT_EQ(f.length(), int64_t(data.size()));
  EXPECT_EQ(f.tell(), pos);  // asking the length keeps the position
}

// A missing file fails open with FailureNotFound. openOrReport also shows a highlighted "Cannot
// open" line but leaves the exit code at 0. createOrReport sets ExitCreate as well as showing its
// line.
TEST_F(DiskFileTest, OpenFailures) {
  std::string missing = path("missing.bin");
  DiskFile f;
  EXPECT_FALSE(f.open(missing.c_str()));
  EXPECT_EQ(f.lastFailure, FailureNotFound);
  EXPECT_FALSE(f.openOrReport(missing.c_str()));
  ASSERT_EQ(ui.lines.size(), 1u);
  EXPECT_EQ(ui.lines[0].text, "Cannot open " + missing);
  EXPECT_TRUE(ui.lines[0].highlight);
  EXPECT_EQ(g_exit.code, 0);

  std::string noFolder = path("no\\such\\folder\\x.bin");
  EXPECT_FALSE(f.createOrReport(noFolder.c_str()));
  EXPECT_EQ(g_exit.code, ExitCreate);
  ASSERT_EQ(ui.lines.size(), 2u);
  EXPECT_EQ(ui.lines[1].text, "Cannot create " + noFolder);
}

// With no narrow name, create uses the wide one and fills name from it. The content is read back
// through the UTF-8 form of the same name, so both must refer to one file.
TEST_F(DiskFileTest, TheWideNameIsUsedAndAMissingNarrowNameIsMadeFromIt) {
  std::u16string wide = (dir / fs::u8path(u8"w\u00e9.txt")).u16string();
  DiskFile f;
  ASSERT_TRUE(f.create(nullptr, wide.c_str()));
  EXPECT_TRUE(f.name[0] != 0);
  EXPECT_EQ(std::u16string(f.wideName), wide);
  f.write("x", 1);
  f.close();
  EXPECT_EQ(slurp(dir / fs::u8path(u8"w\u00e9.txt")), "x");
}

// Given both names, the file appears under the wide name only when ntMajorVersion is non-zero, and
// otherwise under the narrow one. getAttributes and deleteFile take the same pair and so find
// whichever name was used.
TEST_F(DiskFileTest, TheWideNameWinsOnlyOnWindowsNt) {
  std::string narrow = path("narrow.txt");
  std::u16string wide = (dir / "wide.txt").u16string();
  DiskFile f;
  ASSERT_TRUE(f.create(narrow.c_str(), wide.c_str()));
  f.close();
  bool wideUsed = ntMajorVersion() != 0;
  EXPECT_EQ(fs::exists(dir / "wide.txt"), wideUsed);
  EXPECT_EQ(fs::exists(dir / "narrow.txt"), !wideUsed);
  EXPECT_EQ(getAttributes(narrow.c_str(), wide.c_str()) != kInvalidAttributes, true);
  EXPECT_TRUE(deleteFile(narrow.c_str(), wide.c_str()));
  EXPECT_FALSE(fs::exists(dir / "wide.txt") || fs::exists(dir / "narrow.txt"));
}

// The modification time set through the open file must survive close and come back from
// findSingle. setAttributes still works after close, so it acts on the name, not the handle.
TEST_F(DiskFileTest, TimesAndAttributes) {
  std::string out = path("t.bin");
  DiskFile f;
  ASSERT_TRUE(f.create(out.c_str()));
  TimeRecord modified = {2004, 3, 1, 12, 30, 15, 2500000, 0, 0};
  ASSERT_TRUE(f.setTimes(&modified, nullptr, nullptr));
  f.close();
  FindData found;
  ASSERT_TRUE(findSingle(out.c_str(), nullptr, &found));
  EXPECT_TRUE(timesEqual(found.modified, modified));
  EXPECT_TRUE(f.setAttributes(kAttrReadOnly));
  EXPECT_TRUE(getAttributes(out.c_str(), nullptr) & kAttrReadOnly);
  // Clearing the read-only bit again leaves the file removable when TearDown deletes the folder.
  EXPECT_TRUE(f.setAttributes(0));
}

// Only 256 files are tracked. runFatalCleanups closes each listed file, clears its reportErrors
// and deletes the created outputs. The 257th file stays open and reporting, and is kept after its
// own close. A second runFatalCleanups, after all the objects are gone, must still succeed.
TEST_F(DiskFileTest, TableHolds256FilesAndCloseAllDeletesOutputs) {
  std::vector<std::unique_ptr<DiskFile>> files;
  for (int i = 0; i < 257; i++) {
    files.push_back(std::make_unique<DiskFile>());
    std::string name = path(("f" + std::to_string(i)).c_str());
    ASSERT_TRUE(files.back()->create(name.c_str())) << i;
  }
  DiskFile& extra = *files.back();  // the 257th: works, unlisted
  extra.write("x", 1);
  std::string input = path("f0");
  EXPECT_TRUE(runFatalCleanups());
  for (int i = 0; i < 256; i++) {
    EXPECT_FALSE(files[i]->isOpen());
    EXPECT_FALSE(files[i]->reportErrors);
    EXPECT_FALSE(fs::exists(path(("f" + std::to_string(i)).c_str())));
  }
  EXPECT_TRUE(extra.isOpen());
  EXPECT_TRUE(extra.reportErrors);
  EXPECT_TRUE(extra.close());
  EXPECT_TRUE(fs::exists(path("f256")));
  files.clear();
  EXPECT_TRUE(runFatalCleanups());
}

// A file that was opened rather than created is closed by runFatalCleanups but never deleted.
TEST_F(DiskFileTest, CloseAllKeepsOpenedInputs) {
  std::string in = path("in.bin");
  std::ofstream(in) << "keep";
  DiskFile f;
  ASSERT_TRUE(f.open(in.c_str()));
  EXPECT_TRUE(runFatalCleanups());
  EXPECT_FALSE(f.isOpen());
  EXPECT_EQ(slurp(in), "keep");
}

// SavedPosition restores the position when it ends, unless the file was closed in between. After a
// reopen, the new position 4 stays instead of the saved 2.
TEST_F(DiskFileTest, SavedPositionSurvivesOnlyAnUnclosedFile) {
  std::string in = path("p.bin");
  std::ofstream(in) << "abcdef";
  DiskFile f;
  ASSERT_TRUE(f.open(in.c_str()));
  f.seek(2, SeekStart);
  {
    SavedPosition saved(f);
    f.seek(5, SeekStart);
  }
  EXPECT_EQ(f.tell(), 2);
  {
    SavedPosition saved(f);
    f.close();
    ASSERT_TRUE(f.open(in.c_str()));
    f.seek(4, SeekStart);
  }
  EXPECT_EQ(f.tell(), 4);  // reopened meanwhile: left where it is
}

// Writing through a handle opened for reading fails every time. After two Retry answers and a
// Cancel, the child ends with ExitWrite. The child's prompts never reach the parent's ui, which is
// why its retryTexts is still empty at the end.
TEST_F(DiskFileTest, FailingWriteAsksAgainAndEndsWithWriteError) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  std::string in = path("ro.bin");
  std::ofstream(in) << "read only handle";
  // Writing through a handle opened for reading fails for real, every time.
  ui.retries = {true, true};  // then Cancel
  EXPECT_EXIT(
      {
        DiskFile out;
        ASSERT_TRUE(out.create(path("victim.bin").c_str()));
        DiskFile f;
        ASSERT_TRUE(f.open(in.c_str()));
        f.write("abc", 3);
      },
      ::testing::ExitedWithCode(ExitWrite), "");
  // victim.bin was created only inside the child, so its absence shows that the fatal exit deleted
  // the unfinished output.
  EXPECT_FALSE(fs::exists(path("victim.bin")));
  DiskFile f;
  ASSERT_TRUE(f.open(in.c_str()));
  f.reportErrors = false;
  EXPECT_FALSE(f.write("abc", 3));  // without the policy: just false
  EXPECT_TRUE(ui.retryTexts.empty());
}

// With nothing open and reportErrors off, read returns -1 and records FailureRead. With the
// default policy, the same read ends the process with ExitFatal.
TEST_F(DiskFileTest, ReadOfAWriteOnlyStateIsFatalOrMinusOne) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  DiskFile f;
  char buf[4];
  f.reportErrors = false;
  EXPECT_EQ(f.read(buf, 4), -1);  // nothing open
  EXPECT_EQ(f.lastFailure, FailureRead);
  EXPECT_EXIT(
      {
        DiskFile g;
        g.read(buf, 4);
      },
      ::testing::ExitedWithCode(ExitFatal), "");
}

}  // namespace
