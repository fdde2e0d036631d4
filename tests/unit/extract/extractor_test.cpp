/*
 * Tests for extractAll. Each test builds an archive in memory with ArchiveBytes, writes it as
 * setup.exe, extracts it into an out folder, and checks the resulting tree, the file contents, the
 * exit code and the error lines the ScriptedUi recorded. They cover plain extraction, names that
 * try to leave the destination, reserved names, CRC and header damage, blocks the walk skips or
 * stops at, host systems and permission bits, the answers to the replace question, and truncated
 * or damaged archives. The extract helper resets the exit state on every call, so one test can
 * extract several times.
 */
#include "extract/extractor.h"
#include "extract/permissions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "unit/archive/archive_bytes.h"
#include "archive/archive_reader.h"
#include "unit/archive/reader_fixture.h"
#include "extract/extract_file.h"
#include "util/file_system.h"

namespace fs = std::filesystem;

namespace {

class ExtractorTest : public ArchiveTestBase {
 protected:
  void SetUp() override {
    ArchiveTestBase::SetUp();
    fs::create_directories(dir + "/out");
    // dest ends with a slash because it serves as the prefix placed before every extracted name.
    dest = dir + "/out/";
  }

  // Extracts bytes (written as the archive) below dest; returns the exit code.
  int extract(const std::vector<uint8_t>& bytes, int overwriteMode = 0) {
    std::string archive = write("setup.exe", bytes);
    // Without this reset, an exit code from an earlier extraction in the same test would carry
    // over into the returned code.
    resetExitState();
    ExtractCommand command;
    // snprintf cuts paths longer than the fixed buffers instead of writing past them.
    std::snprintf(command.archiveName, sizeof command.archiveName, "%s", archive.c_str());
    std::snprintf(command.destinationPrefix, sizeof command.destinationPrefix, "%s", dest.c_str());
    command.overwriteMode = overwriteMode;
    Extractor extractor;
    extractAll(extractor, command);
    processed = extractor.entriesProcessed;
    return g_exit.code;
  }

  // A missing file reads as "<missing>", so no expected content matches a file that was never
  // made. u8path lets UTF-8 names open correctly.
  std::string read(const std::string& relative) {
    std::ifstream in(fs::u8path(dest + relative), std::ios::binary);
    if (!in) return "<missing>";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Every path below root, relative, with '/' and a trailing '/' for folders.
  static std::set<std::string> tree(const std::string& root) {
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root)) {
      std::string rel = fs::relative(e.path(), root).generic_string();
      out.insert(e.is_directory() ? rel + "/" : rel);
    }
    return out;
  }

  std::string dest;
  int processed = 0;
};

// Both separator styles make folders, and the comment block adds nothing to the tree. The five
// processed entries are the two folders and three files. docs/sub is made for deep.bin without an
// entry of its own.
TEST_F(ExtractorTest, ExtractsFoldersFilesAndEmptyFiles) {
  ArchiveBytes a;
  a.start()
      .comment("script")
      .folder("docs")
      .folder("docs\\empty")
      .file("docs\\readme.txt", "read me")
      .file("docs/sub/deep.bin", std::string("\0\1\2\3", 4))
      .file("empty.txt", "")
      .endBlock();
  EXPECT_EQ(0, extract(a.bytes));
  EXPECT_EQ(5, processed);
  std::set<std::string> expected = {"docs/", "docs/empty/", "docs/readme.txt", "docs/sub/",
                                    "docs/sub/deep.bin", "empty.txt"};
  EXPECT_EQ(expected, tree(dest));
  EXPECT_EQ("read me", read("docs/readme.txt"));
  EXPECT_EQ(std::string("\0\1\2\3", 4), read("docs/sub/deep.bin"));
  EXPECT_EQ("", read("empty.txt"));
  std::string shown = ui.text();
  // The progress line shows the name as stored, backslash included.
  EXPECT_NE(std::string::npos, shown.find("Extracting docs\\readme.txt")) << shown;
  EXPECT_EQ("", errorLines());
}

// Each stored name is reduced to a path inside dest: drive letters, server prefixes, leading
// slashes and ".." parts are dropped. For example, "a\\..\\..\\b5" lands as b5 and "/abs/x4" as
// abs/x4.
TEST_F(ExtractorTest, NamesThatClimbOutLandBelowTheDestination) {
  struct Case {
    const char* stored;
    const char* landed;
  };
  const Case cases[] = {
      {"..\\..\\x1", "x1"},
      {"C:\\x2", "x2"},
      {"\\\\server\\share\\x3", "x3"},
      {"/abs/x4", "abs/x4"},
      {"a\\..\\..\\b5", "b5"},
      {"../../../../../../../../tmp/x6", "tmp/x6"},
      {"d\\.\\..\\x7", "x7"},
  };
  ArchiveBytes a;
  a.start();
  for (const Case& c : cases) a.file(c.stored, c.stored);
  // The same names as UTF-16 (with a character the 8-bit name lacks).
  TestEntry w;
  w.flags = kFileUnicodeName;
  w.name = bytesOf("..\\..\\w\xC3\xA9");
  w.data = bytesOf("wide");
  a.entry(w);
  // A folder named ".." in its UTF-16 form must not reach the parent (its
  // read-only attribute would land there).
  TestEntry up;
  up.flags = kFileUnicodeName | kFileDirectoryMask;
  up.name = bytesOf("..");
  up.attributes = kDosAttrDirectory | kDosAttrReadOnly;
  a.entry(up);
  write("setup.exe", a.bytes);  // rewriting it later leaves the folder's time
  // The parent's attributes and time are taken after the archive is written, so only the
  // extraction could change them.
  uint32_t parentAttributes = getAttributes(dir.c_str(), nullptr);
  auto parentTime = fs::last_write_time(dir);
  auto before = tree(dir);
  extract(a.bytes);
  EXPECT_EQ(parentAttributes, getAttributes(dir.c_str(), nullptr));
  EXPECT_TRUE(parentTime == fs::last_write_time(dir)) << "the parent folder was touched";
  for (const Case& c : cases) EXPECT_EQ(c.stored, read(c.landed)) << c.stored;
  EXPECT_EQ("wide", read("w\xC3\xA9"));
  // Nothing appeared outside the destination.
  auto after = tree(dir);
  // Anything new under dir must be inside out/ or be the archive itself.
  for (const auto& p : after)
    EXPECT_TRUE(before.count(p) || p.rfind("out/", 0) == 0 || p == "setup.exe") << p;
}

// Names starting with the reserved prefix are skipped, in any case and inside any folder, while
// the same text at the end of a name is kept. No dir folder appears, since its only entry was
// skipped.
TEST_F(ExtractorTest, ReservedNamesAreNeverExtracted) {
  ArchiveBytes a;
  a.start().file("__vyl_hidden", "x").file("dir\\__VYL_inner", "y").file("kept__vyl_", "z");
  EXPECT_EQ(0, extract(a.bytes));
  EXPECT_EQ(std::set<std::string>({"kept__vyl_"}), tree(dest));
}

// A CRC mismatch gives exit code 3 and one error line. The damaged file is removed, and the walk
// still goes on to good2.txt.
TEST_F(ExtractorTest, DamagedDataIsDeletedAndTheOthersStay) {
  ArchiveBytes a;
  a.start().file("good1.txt", "one");
  TestEntry bad;
  bad.name = bytesOf("bad.txt");
  bad.data = bytesOf("damaged content");
  bad.autoCrc = false;
  bad.dataCrc = 0x12345678;
  a.entry(bad).file("good2.txt", "two");
  EXPECT_EQ(3, extract(a.bytes));
  EXPECT_EQ(std::set<std::string>({"good1.txt", "good2.txt"}), tree(dest));
  EXPECT_EQ("CRC failed in bad.txt\n", errorLines());
}

// A broken header checksum gives exit code 1 and a warning, but the entry's data is still written
// and the next entry follows.
TEST_F(ExtractorTest, CorruptHeaderIsExtractedWithAWarning) {
  ArchiveBytes a;
  TestEntry e;
  e.name = bytesOf("odd.txt");
  e.data = bytesOf("fine data");
  e.breakChecksum = true;
  a.start().entry(e).file("next.txt", "n");
  EXPECT_EQ(1, extract(a.bytes));
  EXPECT_EQ("fine data", read("odd.txt"));
  EXPECT_EQ("n", read("next.txt"));
  // Opening the archive reads the first blocks too, so the line may come
  // twice; it names the file either way.
  EXPECT_EQ(0u, errorLines().find("The file \"odd.txt\" header is corrupt\n"));
}

// Volume labels, old-version entries and continued entries are skipped without error. An old
// authenticity block, an old signature block, an AV service block or an end block stops the walk,
// while unknown blocks and an RR service block are skipped.
TEST_F(ExtractorTest, WalkOutcomes) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int exitCode;
    std::set<std::string> files;
    const char* errors = "";
  };
  TestEntry label;
  label.name = bytesOf("LABEL");
  label.attributes = kDosAttrVolumeLabel;
  label.data = bytesOf("xx");
  TestEntry oldVersion;
  oldVersion.name = bytesOf("old.txt");
  oldVersion.flags = kFileOldVersion;
  oldVersion.data = bytesOf("old");
  TestEntry continued;
  continued.name = bytesOf("tail.txt");
  continued.flags = kFileSplitBefore;
  continued.data = bytesOf("tail");
  TestEntry storedV20;
  storedV20.name = bytesOf("v20.txt");
  storedV20.formatVersion = 20;
  storedV20.data = bytesOf("ok");
  TestEntry packedV20 = storedV20;
  packedV20.name = bytesOf("p20.txt");
  // Method '3' with format version 20 is treated as unknown, so p20.txt gets the unknown-method
  // line while the stored v20.txt is extracted.
  packedV20.method = '3';
  const Case cases[] = {
      {"only a comment", ArchiveBytes().start().comment("hello").endBlock().bytes, 1, {}},
      {"old authenticity block", ArchiveBytes().start().file("a", "1").rawBlock(BlockOldAuthenticity, 0, {}).file("b", "2").bytes, 0, {"a"}},
      {"old signature block", ArchiveBytes().start().rawBlock(BlockOldSignature, 0, {}).file("b", "2").bytes, 1, {}},
      {"authenticity service block", ArchiveBytes().start().file("a", "1").service("AV", "sig").file("b", "2").bytes, 0, {"a"}},
      {"volume label, old version and continued entries",
       ArchiveBytes().start().entry(label).entry(oldVersion).entry(continued).file("c", "3").bytes, 0, {"c"}},
      {"stored with version 20; packed with 20 is unknown",
       ArchiveBytes().start().entry(storedV20).entry(packedV20).bytes, 1, {"v20.txt"},
       "Unknown method in p20.txt\n"},
      {"unknown blocks are skipped",
       ArchiveBytes().start().rawBlock(0x77, kFlagLongBlock, {2, 0, 0, 0}, {7, 7}).service("RR", "r").file("z", "9").bytes, 0, {"z"}},
      {"end block stops the walk", ArchiveBytes().start().file("a", "1").endBlock().file("b", "2").bytes, 0, {"a"}},
  };
  for (const Case& c : cases) {
    // Emptying dest and the recorded lines keeps each case's tree and errors apart.
    fs::remove_all(dest);
    fs::create_directories(dest);
    ui.lines.clear();
    EXPECT_EQ(c.exitCode, extract(c.bytes)) << c.what;
    EXPECT_EQ(c.files, tree(dest)) << c.what;
    EXPECT_EQ(c.errors, errorLines()) << c.what;
  }
}

// ro.txt carries DOS attributes, while the other three entries carry Unix modes from a Unix host.
TEST_F(ExtractorTest, HostSystemsAndAttributes) {
  TestEntry ro;
  ro.name = bytesOf("ro.txt");
  ro.attributes = kDosAttrReadOnly | kDosAttrArchive;
  ro.data = bytesOf("locked");
  TestEntry unixHost;
  unixHost.name = bytesOf("u.txt");
  unixHost.hostSystem = kHostUnix;
  unixHost.attributes = 0100444;  // a mode: r--r--r--
  unixHost.data = bytesOf("u");
  TestEntry setUid = unixHost;
  setUid.name = bytesOf("s.sh");
  setUid.attributes = 0106775;  // set-user-id and set-group-id, rwxrwxr-x
  TestEntry folder;
  folder.name = bytesOf("d");
  folder.flags = kFileDirectoryMask;
  folder.hostSystem = kHostUnix;
  folder.attributes = 041500;  // sticky, r-x------
  EXPECT_EQ(0, extract(ArchiveBytes().start().entry(ro).entry(unixHost).entry(setUid).entry(folder).bytes));
  auto perms = [&](const char* name) { return fs::status(dest + name).permissions(); };
  EXPECT_EQ(fs::perms::none, perms("ro.txt") & fs::perms::owner_write);
  // Where the system has permission bits the mode comes back, less the
  // special bits and the umask, and a folder stays open to its owner;
  // elsewhere such entries get the attributes the format gives them.
  if (applyFolderPermissions(dest.c_str(), 0755)) {
    const unsigned mask = processUmask();
    EXPECT_EQ(fs::perms(0444 & ~mask), perms("u.txt"));
    // With umask 022, for example, 0775 gives 0775 & ~022 = 0755. The set-user-id and set-group-id
    // bits never come back.
    EXPECT_EQ(fs::perms(0775 & ~mask), perms("s.sh"));
    // The folder's 0500 always gains 0300, owner write and search. With umask 022 that gives 0500
    // | 0300 = 0700.
    EXPECT_EQ(fs::perms((0500 & ~mask) | 0300), perms("d"));
  } else {
    EXPECT_NE(fs::perms::none, perms("u.txt") & fs::perms::owner_write);
    EXPECT_NE(fs::perms::none, perms("s.sh") & fs::perms::owner_write);
  }
}

// Places an old file in dest before extraction, so the replace question is reached. twoFiles gives
// new versions of sub/a.txt and b.txt.
class ReplacePolicyTest : public ExtractorTest {
 protected:
  void existing(const std::string& name, const std::string& content) {
    fs::create_directories(fs::path(dest + name).parent_path());
    std::ofstream(dest + name, std::ios::binary) << content;
  }
  std::vector<uint8_t> twoFiles() {
    return ArchiveBytes().start().file("sub\\a.txt", "new a").file("b.txt", "new b").bytes;
  }
};

// Answers are used in order, one per question, so 'A' or 'L' alone answers for both files. A run
// in which every file is skipped ends with code 1, yet it adds no error line.
TEST_F(ReplacePolicyTest, AnswersOfTheReplaceQuestion) {
  struct Case {
    const char* what;
    std::vector<ScriptedUi::ReplaceAnswer> answers;
    const char* a;
    const char* b;
    int exitCode;
  };
  const Case cases[] = {
      {"skip both", {{'N', ""}, {'N', ""}}, "old a", "old b", 1},
      {"replace both", {{'Y', ""}, {'Y', ""}}, "new a", "new b", 0},
      {"yes to all", {{'A', ""}}, "new a", "new b", 0},
      {"no to all", {{'L', ""}}, "old a", "old b", 1},
      {"replace one, skip one", {{'Y', ""}, {'N', ""}}, "new a", "old b", 0},
  };
  for (const Case& c : cases) {
    fs::remove_all(dest);
    existing("sub/a.txt", "old a");
    existing("b.txt", "old b");
    // Reset for each case, so a run-wide answer given in one case cannot answer questions in the
    // next.
    resetRunState();
    ui.replaces.assign(c.answers.begin(), c.answers.end());
    ui.replaceNames.clear();
    ui.lines.clear();
    EXPECT_EQ(c.exitCode, extract(twoFiles())) << c.what;
    EXPECT_EQ(c.a, read("sub/a.txt")) << c.what;
    EXPECT_EQ(c.b, read("b.txt")) << c.what;
    EXPECT_EQ(0, ui.unexpectedPrompts) << c.what;
    // A skip is a policy decision, not a failure to create.
    EXPECT_EQ("", errorLines()) << c.what;
  }
}

TEST_F(ReplacePolicyTest, RenameKeepsABareNameInItsFolder) {
  existing("sub/a.txt", "old a");
  existing("b.txt", "old b");
  // A bare name stays in the entry's folder; a name with a folder part
  // replaces the whole name, relative to the current folder (which is the
  // destination in the module).
  ui.replaces = {{'R', "a2.txt"}, {'R', "moved\\b2.txt"}};
  fs::path previous = fs::current_path();
  // The current folder is switched to dest, as in the module, and restored right after, before the
  // checks.
  fs::current_path(dest);
  EXPECT_EQ(0, extract(twoFiles()));
  fs::current_path(previous);
  EXPECT_EQ("old a", read("sub/a.txt"));
  EXPECT_EQ("new a", read("sub/a2.txt"));
  EXPECT_EQ("old b", read("b.txt"));
  EXPECT_EQ("new b", read("moved/b2.txt"));
}

// Mode 1 replaces without asking and mode 2 keeps the existing file. replaceNames staying empty
// shows that no question was shown. g_options.overwriteAll then replaces under the default mode,
// also without a question.
TEST_F(ReplacePolicyTest, ModesWithoutQuestions) {
  existing("b.txt", "old b");
  EXPECT_EQ(0, extract(twoFiles(), 1));
  EXPECT_EQ("new b", read("b.txt"));
  existing("b.txt", "old b");
  extract(twoFiles(), 2);
  EXPECT_EQ("old b", read("b.txt"));
  EXPECT_TRUE(ui.replaceNames.empty());
  // The run-wide flags answer before anything is shown.
  existing("b.txt", "old b");
  g_options.overwriteAll = true;
  extract(twoFiles());
  EXPECT_EQ("new b", read("b.txt"));
  EXPECT_TRUE(ui.replaceNames.empty());
}

// All write permission is removed from the existing file, yet accepting the replacement must still
// overwrite it.
TEST_F(ReplacePolicyTest, ReadOnlyFileIsReplacedWhenAccepted) {
  existing("b.txt", "old b");
  fs::permissions(dest + "b.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  ui.replaces = {{'Y', ""}};
  EXPECT_EQ(0, extract(ArchiveBytes().start().file("b.txt", "new b").bytes));
  EXPECT_EQ("new b", read("b.txt"));
}

// A file named d stands where the folder goes. Answering Y turns it into a folder, which then
// receives in.txt.
TEST_F(ReplacePolicyTest, FolderWhereAFileStands) {
  existing("d", "a file");
  ui.replaces = {{'Y', ""}};
  EXPECT_EQ(0, extract(ArchiveBytes().start().folder("d").file("d\\in.txt", "in").bytes));
  EXPECT_TRUE(fs::is_directory(dest + "d"));
  EXPECT_EQ("in", read("d/in.txt"));
}

// Cancel ends the process with 255. b.txt keeps its old content, so the cancel neither removed nor
// truncated it.
TEST_F(ReplacePolicyTest, CancelEndsTheRunWith255AndDeletesNothingExisting) {
  existing("b.txt", "old b");
  ui.replaces = {{'C', ""}};
  EXPECT_EXIT(extract(ArchiveBytes().start().file("new.txt", "n").file("b.txt", "new b").bytes),
              ::testing::ExitedWithCode(255), "");
  EXPECT_EQ("old b", read("b.txt"));
}

// Truncated and damaged archives, names of every length: never a crash,
// never a file outside the destination.
TEST_F(ExtractorTest, HostileArchivesStayInsideTheDestination) {
  // The good archive holds a ".." name, a 4095-character name and a UTF-16 entry built from 2000
  // two-byte UTF-8 characters.
  ArchiveBytes a;
  a.start().folder("d").file("..\\d\\f.txt", "content").file(std::string(4095, 'n'), "long");
  TestEntry longName;
  longName.flags = kFileUnicodeName;
  for (int i = 0; i < 2000; i++) {
    longName.name.push_back(0xC3);
    longName.name.push_back(0xA9);
  }
  longName.data = bytesOf("x");
  a.entry(longName);
  const std::vector<uint8_t> good = a.bytes;
  auto before = tree(dir);
  // Damage may mark entries or headers encrypted: a known password keeps
  // the prompt (whose cancel ends the run) away.
  std::snprintf(g_options.password, sizeof g_options.password, "pw");
  // Each run clears the lines and the cancel state left by the previous run, and uses mode 1, so
  // files left by earlier runs raise no replace question.
  auto run = [&](const std::vector<uint8_t>& bytes) {
    ui.lines.clear();
    g_state.cancelState = 0;
    extract(bytes, 1);
  };
  run(good);
  // Truncations every 7 bytes from empty upward, then bytes 7 to 199 changed one at a time by XOR
  // with 0xA5, which flips four bits of the byte.
  for (size_t cut = 0; cut < good.size(); cut += 7) run({good.begin(), good.begin() + cut});
  for (size_t at = 7; at < 200 && at < good.size(); at++) {
    std::vector<uint8_t> bad = good;
    bad[at] ^= 0xA5;
    run(bad);
  }
  for (const auto& p : tree(dir))
    EXPECT_TRUE(before.count(p) || p.rfind("out/", 0) == 0 || p == "setup.exe") << p;
}

}  // namespace
