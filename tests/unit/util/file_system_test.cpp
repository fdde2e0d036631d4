/*
 * Checks two groups of helpers. The first converts between 100 ns FileTime ticks, broken-down
 * TimeRecord values and packed MS-DOS times, and compares records. The second works on the file
 * system: enumerating with masks, single lookups, creating folders and paths, attributes,
 * deletion, setting times and making paths absolute. The FileSystemTest fixture resets the run
 * state and gives each test its own empty temporary folder, named after the test. File system
 * tests build their paths by appending backslash-separated names to that folder's name and check
 * the results through std::filesystem.
 */
#include "util/file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "run/run_state.h"

namespace fs = std::filesystem;

namespace {

// Starts from a zero-initialised record, so weekDay, yearDay and any other field not set here are
// 0.
TimeRecord record(int y, int mo, int d, int h, int mi, int s, int fraction = 0) {
  TimeRecord r = {};
  r.year = y;
  r.month = mo;
  r.day = d;
  r.hour = h;
  r.minute = mi;
  r.second = s;
  r.fraction = fraction;
  return r;
}

// Each tick count must survive record and back unchanged through both converters. This proves that
// the sub-second part, ticks modulo 10000000, lands in fraction whole and is not rounded.
TEST(FileTimes, RoundTripKeepsFractions) {
  // 2010-07-15 10:20:30.5 UTC and a few others, at 100 ns precision.
  const FileTime whole = 129236028300000000ull;
  const FileTime times[] = {whole + 5000000, whole, whole + 1, whole + 9999999,
                            116444736000000000ull + 10000000ull * 86400 * 365 * 30 + 1234567};
  for (FileTime ft : times) {
    TimeRecord r;
    timeFromFileTime(&r, ft);
    EXPECT_EQ(r.fraction, static_cast<int32_t>(ft % 10000000)) << ft;
    FileTime back = 0;
    ASSERT_TRUE(timeToFileTime(r, &back));
    EXPECT_EQ(back, ft);
    EXPECT_EQ(timeToFileTime64(r), ft);
  }
  TimeRecord r;
  timeFromFileTime(&r, whole + 5000000);
  EXPECT_EQ(r.fraction, 5000000);
}

TEST(FileTimes, WeekDayAndYearDay) {
  struct Case {
    int y, mo, d, yearDay;
  };
  const Case cases[] = {{2001, 3, 1, 59}, {2000, 3, 1, 60}, {2004, 3, 1, 60},
                        {1900, 3, 1, 59}, {2001, 1, 1, 0},  {2004, 12, 31, 365}};
  // yearDay counts from 0. So 1 March is 59 in a common year and 60 in a leap year, and 1900
  // counts as common while 2000 counts as leap.
  for (const Case& c : cases) {
    // Noon local time keeps every time zone on the same date.
    FileTime ft = timeToFileTime64(record(c.y, c.mo, c.d, 12, 0, 0));
    TimeRecord r;
    timeFromFileTime(&r, ft);
    EXPECT_EQ(r.yearDay, c.yearDay) << c.y << "-" << c.mo << "-" << c.d;
  }
  TimeRecord r;
  timeFromFileTime(&r, timeToFileTime64(record(2005, 6, 7, 12, 0, 0)));
  EXPECT_EQ(r.weekDay, 2);  // a Tuesday
  EXPECT_FALSE(isLeapYear(1900));
  EXPECT_TRUE(isLeapYear(2000));
  EXPECT_TRUE(isLeapYear(2004));
  EXPECT_FALSE(isLeapYear(2001));
}

// ft starts at 1 so the test can see that a failed conversion writes 0 rather than leaving the
// output alone. Month 13 and hour 25 are both rejected.
TEST(FileTimes, InvalidRecordsConvertToZero) {
  FileTime ft = 1;
  EXPECT_FALSE(timeToFileTime(record(2001, 13, 1, 0, 0, 0), &ft));
  EXPECT_EQ(ft, 0u);
  EXPECT_FALSE(timeToFileTime(record(2001, 1, 1, 25, 0, 0), &ft));
  EXPECT_EQ(timeToFileTime64(TimeRecord{}), 0u);
}

// The fraction 1234 is not part of the packed value, and preset fraction 99 on back checks that
// timeFromMsDos overwrites it with 0.
TEST(FileTimes, MsDos) {
  TimeRecord r = record(2005, 6, 7, 8, 9, 10, 1234);
  EXPECT_EQ(timeToMsDos(r), 0x32C74125u);
  r.second = 11;  // odd seconds round down
  EXPECT_EQ(timeToMsDos(r), 0x32C74125u);
  TimeRecord back;
  back.fraction = 99;
  timeFromMsDos(&back, 0x32C74125u);
  EXPECT_TRUE(timesEqual(back, record(2005, 6, 7, 8, 9, 10)));
}

// weekDay and yearDay take no part in comparisons, but fraction does: fraction 5 against 4 makes a
// newer. Any filled record is newer than an all-zero one.
TEST(FileTimes, Comparisons) {
  TimeRecord a = record(2005, 6, 7, 8, 9, 10, 5);
  TimeRecord b = a;
  b.weekDay = 3;
  b.yearDay = 100;
  EXPECT_TRUE(timesEqual(a, b));
  EXPECT_TRUE(isNewerOrSame(a, b));
  EXPECT_FALSE(isNewer(a, b));
  b.fraction = 4;
  EXPECT_TRUE(isNewer(a, b));
  EXPECT_FALSE(isNewerOrSame(b, a));
  EXPECT_TRUE(isNewer(a, TimeRecord{}));
  EXPECT_FALSE(isNewer(TimeRecord{}, a));
}

class FileSystemTest : public ::testing::Test {
 protected:
  // The run state is reset before each test so flags left by one test cannot change another. Any
  // leftover folder of the same name is removed first.
  void SetUp() override {
    resetRunState();
    dir = fs::temp_directory_path() /
          (std::string("vyl_fs_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    base = dir.string();
  }
  // Moves out of the folder before removing it, since several tests make it the current directory.
  // It restores owner permissions on the folder so removal is not blocked.
  void TearDown() override {
    fs::current_path(fs::temp_directory_path());
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir);
  }
  fs::path dir;
  std::string base;
};

// Enumeration returns full names, base plus a backslash plus the leaf. The loop ends by returning
// false with error still clear, so running out of entries is not a failure. dosTime must equal the
// packed form of modified.
TEST_F(FileSystemTest, FindNextListsEntriesButNeverDots) {
  std::ofstream(dir / "a.txt") << "12345";
  std::ofstream(dir / "b.dat") << "";
  fs::create_directory(dir / "sub");
  FindFile find;
  find.setMask((base + "\\*").c_str());
  FindData d;
  std::set<std::string> names;
  while (find.findNext(&d)) {
    std::string name = d.name;
    ASSERT_EQ(name.rfind(base + "\\", 0), 0u) << name;
    std::string leaf = name.substr(base.size() + 1);
    EXPECT_NE(leaf, ".");
    EXPECT_NE(leaf, "..");
    names.insert(leaf);
    if (leaf == "a.txt") {
      EXPECT_EQ(d.size, 5u);
      EXPECT_FALSE(d.isFolder);
      EXPECT_EQ(d.dosTime, timeToMsDos(d.modified));
      EXPECT_NE(d.rawModified, 0u);
    }
    if (leaf == "sub") {
      EXPECT_TRUE(d.isFolder);
    }
    EXPECT_FALSE(d.error);
  }
  EXPECT_FALSE(d.error);
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", "b.dat", "sub"}));

  // A pattern in the leaf selects by extension, and after the only match findNext returns false.
  FindFile onlyTxt;
  onlyTxt.setMask((base + "\\*.txt").c_str());
  ASSERT_TRUE(onlyTxt.findNext(&d));
  EXPECT_EQ(std::string(d.name), base + "\\a.txt");
  EXPECT_FALSE(onlyTxt.findNext(&d));

  // The same enumeration with a new mask searches the new mask.
  onlyTxt.setMask((base + "\\*.dat").c_str());
  ASSERT_TRUE(onlyTxt.findNext(&d));
  EXPECT_EQ(std::string(d.name), base + "\\b.dat");
  EXPECT_FALSE(onlyTxt.findNext(&d));

  // Without setMask, findNext finds nothing. A mask under a folder that does not exist finds
  // nothing too.
  FindFile empty;
  EXPECT_FALSE(empty.findNext(&d));
  FindFile missing;
  missing.setMask((base + "\\nope\\*").c_str());
  EXPECT_FALSE(missing.findNext(&d));
  EXPECT_FALSE(d.error);  // nothing found is not an error
}

// wideName stays empty for an ASCII name and is filled for a non-ASCII one. findSingle accepts a
// null narrow name when a UTF-16 name is given.
TEST_F(FileSystemTest, WideNameOnlyForNonAsciiPaths) {
  std::ofstream(dir / "plain.txt") << "";
  std::ofstream(dir / fs::u8path(u8"caf\u00e9.txt")) << "";
  FindData d;
  ASSERT_TRUE(findSingle((base + "\\plain.txt").c_str(), nullptr, &d));
  EXPECT_EQ(d.wideName[0], 0);
  std::u16string wide = (dir / fs::u8path(u8"caf\u00e9.txt")).u16string();
  ASSERT_TRUE(findSingle(nullptr, wide.c_str(), &d));
  EXPECT_NE(d.wideName[0], 0);
  // The last 8 UTF-16 units of the full wide name must be the leaf, which is 8 units long.
  EXPECT_EQ(std::u16string(d.wideName).substr(wide.size() - 8), u"caf\u00e9.txt");

  // A UTF-16 mask the caller set survives setMask.
  FindFile find;
  std::u16string wideMask = (dir / fs::u8path(u8"caf\u00e9*")).u16string();
  // The UTF-16 mask is written into the object directly, before setMask is called with a narrow
  // one. The search then finds the single matching file with a wide name.
  std::copy(wideMask.begin(), wideMask.end(), find.wideMask);
  find.wideMask[wideMask.size()] = 0;
  find.setMask((base + "\\caf?*").c_str());
  EXPECT_EQ(std::u16string(find.wideMask), wideMask);
  ASSERT_TRUE(find.findNext(&d));
  EXPECT_NE(d.wideName[0], 0);
  EXPECT_FALSE(find.findNext(&d));
}

// findSingle refuses names with * or ?, returning false and clearing error. Only an exact existing
// name, file or folder, succeeds.
TEST_F(FileSystemTest, FindSingle) {
  std::ofstream(dir / "one.txt") << "abc";
  FindData d;
  d.error = true;
  EXPECT_FALSE(findSingle((base + "\\*.txt").c_str(), nullptr, &d));
  EXPECT_FALSE(d.error);
  EXPECT_FALSE(findSingle((base + "\\on?.txt").c_str(), nullptr, &d));
  EXPECT_FALSE(findSingle((base + "\\none.txt").c_str(), nullptr, &d));
  ASSERT_TRUE(findSingle((base + "\\one.txt").c_str(), nullptr, &d));
  EXPECT_EQ(d.size, 3u);
  EXPECT_FALSE(d.isFolder);
  ASSERT_TRUE(findSingle(base.c_str(), nullptr, &d));
  EXPECT_TRUE(d.isFolder);
}

// Return codes: 0 for created, 1 for already there, 2 when the parent is missing. Attributes given
// here are applied to the new folder.
TEST_F(FileSystemTest, MakeDirectoryResults) {
  EXPECT_EQ(makeDirectory((base + "\\new").c_str(), nullptr, 0), 0);
  EXPECT_TRUE(fs::is_directory(dir / "new"));
  EXPECT_EQ(makeDirectory((base + "\\new").c_str(), nullptr, 0), 1);  // exists
  EXPECT_EQ(makeDirectory((base + "\\gone\\deeper").c_str(), nullptr, 0), 2);
  EXPECT_EQ(makeDirectory((base + "\\ro").c_str(), nullptr, kAttrReadOnly | kAttrHidden), 0);
  uint32_t attributes = getAttributes((base + "\\ro").c_str(), nullptr);
  // Windows keeps the marks; on POSIX a read-only folder keeps its write
  // permission, because on Windows such a folder still takes new files.
  if (ntMajorVersion())
    EXPECT_TRUE(attributes & kAttrHidden);
  else
    EXPECT_FALSE(attributes & kAttrReadOnly);
}

// With the last argument true, the final component is taken as a file name and neither a folder
// nor a file is made for it. The result is true only when every folder walked was newly created.
TEST_F(FileSystemTest, MakePathCreatesEveryFolder) {
  // An absolute path always fails on its root, and still creates the rest.
  EXPECT_FALSE(makePath((base + "\\a\\b").c_str(), nullptr, false));
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
  EXPECT_FALSE(makePath((base + "\\c\\d\\file.txt").c_str(), nullptr, true));
  EXPECT_TRUE(fs::is_directory(dir / "c" / "d"));
  EXPECT_FALSE(fs::exists(dir / "c" / "d" / "file.txt"));

  fs::current_path(dir);
  EXPECT_TRUE(makePath("rel\\", nullptr, false));  // created once, by the walk
  EXPECT_TRUE(fs::is_directory(dir / "rel"));
  EXPECT_TRUE(makePath("x\\y\\z", nullptr, false));
  EXPECT_TRUE(fs::is_directory(dir / "x" / "y" / "z"));
  EXPECT_FALSE(makePath("x\\y\\z", nullptr, false));  // existing folders count as failures
  EXPECT_TRUE(makePath("p\\q\\name.txt", nullptr, true));
  EXPECT_TRUE(fs::is_directory(dir / "p" / "q"));
  EXPECT_FALSE(fs::exists(dir / "p" / "q" / "name.txt"));
  // When a UTF-16 path is given, the folders are created under those names and not under the
  // narrow ones.
  EXPECT_TRUE(makePath("w1\\w2", u"w\u00e9\\w\u00e8", false));
  EXPECT_TRUE(fs::is_directory(dir / fs::u8path(u8"w\u00e9") / fs::u8path(u8"w\u00e8")));
}

// deleteFile fails on a missing name and on a folder. A missing name reports kInvalidAttributes,
// which is not a folder attribute.
TEST_F(FileSystemTest, AttributesExistenceAndDeletion) {
  std::string file = base + "\\f.txt";
  std::ofstream(dir / "f.txt") << "x";
  EXPECT_TRUE(fileExists(file.c_str(), nullptr));
  EXPECT_FALSE(isFolderAttribute(getAttributes(file.c_str(), nullptr)));
  EXPECT_TRUE(isFolderAttribute(getAttributes(base.c_str(), nullptr)));
  EXPECT_FALSE(isFolderAttribute(kInvalidAttributes));
  EXPECT_TRUE(setAttributes(file.c_str(), nullptr, kAttrReadOnly));
  EXPECT_TRUE(getAttributes(file.c_str(), nullptr) & kAttrReadOnly);
  EXPECT_TRUE(clearAttributes(file.c_str(), nullptr));
  EXPECT_FALSE(getAttributes(file.c_str(), nullptr) & kAttrReadOnly);
  EXPECT_TRUE(deleteFile(file.c_str(), nullptr));
  EXPECT_FALSE(fileExists(file.c_str(), nullptr));
  EXPECT_EQ(getAttributes(file.c_str(), nullptr), kInvalidAttributes);
  EXPECT_FALSE(deleteFile(file.c_str(), nullptr));
  EXPECT_FALSE(deleteFile(base.c_str(), nullptr));  // not a file
}

// Times must be set on read-only entries, folder and file alike, and each entry's read-only mark
// must end as it began.
TEST_F(FileSystemTest, SetFileTimesKeepsReadOnlyEntriesReadOnly) {
  std::string folder = base + "\\ro";
  std::string file = base + "\\ro.txt";
  ASSERT_EQ(makeDirectory(folder.c_str(), nullptr, kAttrReadOnly), 0);
  std::ofstream(dir / "ro.txt") << "x";
  ASSERT_TRUE(setAttributes(file.c_str(), nullptr, kAttrReadOnly));
  TimeRecord when = record(2003, 4, 5, 6, 7, 8, 9000000);
  for (const std::string& name : {folder, file}) {
    bool readOnly = getAttributes(name.c_str(), nullptr) & kAttrReadOnly;
    setFileTimes(name.c_str(), &when, nullptr, nullptr);
    FindData d;
    ASSERT_TRUE(findSingle(name.c_str(), nullptr, &d));
    EXPECT_TRUE(timesEqual(d.modified, when)) << name;
    EXPECT_EQ((d.attributes & kAttrReadOnly) != 0, readOnly) << name;
  }
  EXPECT_TRUE(getAttributes(file.c_str(), nullptr) & kAttrReadOnly);
  setFileTimes((base + "\\missing").c_str(), &when, nullptr, nullptr);  // silent
  // Clears the mark so the fixture's TearDown can remove the file.
  clearAttributes(file.c_str(), nullptr);
}

// A relative name is resolved against the current folder, which is set to the test folder first.
// The result must differ from the input and keep the leaf at its end.
TEST_F(FileSystemTest, GetFullPath) {
  fs::current_path(dir);
  char out[kPathChars];
  getFullPath("sub\\name.txt", out);
  std::string full = out;
  EXPECT_NE(full.find("sub"), std::string::npos);
  EXPECT_EQ(full.substr(full.size() - 8), "name.txt");
  EXPECT_NE(full, "sub\\name.txt");
  // In place, and a result that would not fit leaves the input as it is.
  std::string longName(1020, 'n');
  char inPlace[kPathChars];
  std::strcpy(inPlace, longName.c_str());
  getFullPath(inPlace, inPlace);
  EXPECT_EQ(std::string(inPlace), longName);
}

}  // namespace
