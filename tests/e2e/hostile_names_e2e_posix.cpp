// The Linux module against names made to escape the destination, and
// against links planted in the destination before the run. Archives are
// hand-made (the maker never writes such names); the installer runs in
// run/jail/dest, and nothing may appear anywhere else in run/jail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/e2e_harness_posix.h"
#include "pack/entry_name.h"
#include "unit/archive/archive_bytes.h"

namespace {

// A stored name: the 8-bit field, and the UTF-16 one packed after it when given.
struct StoredName {
  std::string oem;
  std::u16string wide = {};  // none
};

TestEntry entryFor(const StoredName& n, const std::string& content) {
  TestEntry e;
  e.name = bytesOf(n.oem);
  if (!n.wide.empty()) {
    e.flags |= kFileUnicodeName;
    e.name.push_back(0);
    std::vector<uint8_t> packed = packUnicodeName(bytesOf(n.oem), n.wide);
    e.name.insert(e.name.end(), packed.begin(), packed.end());
  }
  e.data = bytesOf(content);
  return e;
}

class HostileE2e : public e2e::Harness {
 protected:
  void SetUp() override {
    Harness::SetUp();
    ASSERT_FALSE(HasFatalFailure());
  }

  // A fresh run/jail/dest (and run/outside, for link targets).
  void freshJail() {
    ASSERT_EQ(0, std::system(("rm -rf '" + path("run") + "' && mkdir -p '" + path("run/jail/dest") +
                              "' '" + path("run/outside") + "'")
                                 .c_str()));
  }
  int install() { return runSplit("../../../setup", "run/jail/dest"); }

  // Every path below rel, with a trailing '/' for folders; links are not
  // followed.
  std::set<std::string> tree(const std::string& rel) {
    std::set<std::string> out;
    std::string root = path(rel);
    for (auto& e : std::filesystem::recursive_directory_iterator(root)) {
      std::string p = std::filesystem::relative(e.path(), root).generic_string();
      out.insert(e.is_directory() && !e.is_symlink() ? p + "/" : p);
    }
    return out;
  }
};

// One row per spelling. `landed` is what the case leaves in the destination
// besides "after.txt", the entry that follows every case and shows that the
// run went on.
TEST_F(HostileE2e, HostileNamesStayInsideTheDestination) {
  const std::string longPart(4095, 'n');
  std::string deepPath;
  while (deepPath.size() < 4200) deepPath += "deep\\";
  deepPath += "leaf";
  struct Case {
    const char* what;
    std::vector<StoredName> names;
    std::set<std::string> landed;  // empty and anyInside: whatever fits, inside
    int exitCode;
    bool anyInside = false;
  };
  const Case cases[] = {
      {"backslash climb", {{"..\\..\\x"}}, {"x"}, 0},
      {"slash climb", {{"../../x"}}, {"x"}, 0},
      {"climb after a folder", {{"a\\..\\..\\x"}}, {"x"}, 0},
      {"mixed separators", {{"..\\/..//.\\x"}}, {"x"}, 0},
      {"dot dot as the last part", {{"a\\.."}}, {"a/"}, 9},
      {"dot dot alone", {{".."}}, {}, 9},
      {"UTF-16 climbs, 8-bit does not", {{"safe.txt", u"..\\..\\wide.txt"}}, {"wide.txt"}, 0},
      {"8-bit climbs, UTF-16 does not", {{"..\\..\\oem.txt", u"good.txt"}}, {"good.txt"}, 0},
      {"UTF-16 dot dot alone", {{"plain.txt", u".."}}, {"plain.txt"}, 0},
      {"full-width dots and solidus are letters", {{"fw", u"\uFF0E\uFF0E\uFF0Fx"}},
       {"\xEF\xBC\x8E\xEF\xBC\x8E\xEF\xBC\x8Fx"}, 0},
      {"absolute", {{"/abs"}}, {"abs"}, 0},
      {"drive absolute", {{"C:\\x2"}}, {"x2"}, 0},
      {"drive relative", {{"C:x"}}, {"x"}, 0},
      {"UNC", {{"\\\\server\\share\\x3"}}, {"x3"}, 0},
      {"long form", {{"\\\\?\\C:\\x4"}}, {"x4"}, 0},
      {"long UNC form", {{"\\\\?\\UNC\\srv\\share\\x5"}}, {"srv/", "srv/share/", "srv/share/x5"}, 0},
      {"device namespace", {{"\\\\.\\x6"}}, {"x6"}, 0},
      {"device names are plain names here",
       {{"NUL"}, {"nul .txt"}, {"NUL:"}, {"AUX"}, {"COM1"}, {"sub\\NUL"}, {"CONOUT$"}, {"LPT1.txt"}},
       {"NUL", "nul .txt", "NUL:", "AUX", "COM1", "sub/", "sub/NUL", "CONOUT$", "LPT1.txt"}, 0},
      {"stream names are plain names here", {{"a.txt:s"}, {"b.txt::$DATA"}},
       {"a.txt:s", "b.txt::$DATA"}, 0},
      {"trailing dots and spaces", {{"dots..."}, {"space "}, {".. \\x"}, {"a\\...\\y"}},
       {"dots...", "space ", ".. /", ".. /x", "a/", "a/.../", "a/.../y"}, 0},
      {"leading dot runs", {{"...\\y"}}, {"y"}, 0},
      {"device namespace to a device", {{"\\\\.\\NUL"}}, {"NUL"}, 0},
      {"short alias", {{"PROGRA~1"}}, {"PROGRA~1"}, 0},
      {"names that differ in case", {{"Case.txt"}, {"case.txt"}}, {"Case.txt", "case.txt"}, 0},
      // The reader keeps 1023 bytes: a part that long is more than a file
      // system takes.
      {"a 4095-byte name", {{longPart}}, {}, 9},
      {"a 4205-byte path", {{deepPath}}, {}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveBytes a;
    a.start();
    for (size_t i = 0; i < c.names.size(); i++) a.entry(entryFor(c.names[i], "data " + std::to_string(i)));
    a.file("after.txt", "after");
    installerFromBytes(std::string(a.bytes.begin(), a.bytes.end()), "setup");
    freshJail();
    EXPECT_EQ(c.exitCode, install()) << err_;
    std::set<std::string> inJail = tree("run/jail");
    EXPECT_TRUE(inJail.count("dest/after.txt"));
    if (c.anyInside) {
      for (const std::string& p : inJail) EXPECT_EQ(0u, p.rfind("dest/", 0)) << p;
      continue;
    }
    std::set<std::string> expected = {"dest/", "dest/after.txt"};
    for (const std::string& p : c.landed) expected.insert("dest/" + p);
    EXPECT_EQ(expected, inJail);
  }
}

// Links planted in the destination before the run lead outside: a folder
// link, a file link, a dangling link, and a link one level down. Nothing is
// created, written, timed or changed through them; each such entry is one
// that cannot be created, and the others are extracted.
TEST_F(HostileE2e, LinksPlantedInTheDestinationAreNotFollowed) {
  TestEntry readOnlyFile = entryFor({"flink"}, "through a file link");
  readOnlyFile.attributes = kDosAttrReadOnly;
  ArchiveBytes a;
  a.start()
      .comment("Overwrite=1\n")
      .folder("app")
      .file("app\\file.txt", "through a folder link")
      .folder("app\\made")
      .entry(readOnlyFile)
      .file("dangling", "through a dangling link")
      .file("real\\deeper\\inner.txt", "through a link below a real folder")
      .file("ok.txt", "fine");
  installerFromBytes(std::string(a.bytes.begin(), a.bytes.end()), "setup");
  freshJail();
  write("run/outside/victim.txt", "victim");
  chmod(path("run/outside/victim.txt").c_str(), 0644);
  ASSERT_EQ(0, mkdir(path("run/jail/dest/real").c_str(), 0755));
  ASSERT_EQ(0, symlink(path("run/outside").c_str(), path("run/jail/dest/app").c_str()));
  ASSERT_EQ(0, symlink(path("run/outside/victim.txt").c_str(), path("run/jail/dest/flink").c_str()));
  ASSERT_EQ(0, symlink(path("run/outside/new.txt").c_str(), path("run/jail/dest/dangling").c_str()));
  ASSERT_EQ(0, symlink(path("run/outside").c_str(), path("run/jail/dest/real/deeper").c_str()));
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path("run/outside").c_str(), old, 0));
  ASSERT_EQ(0, utimensat(AT_FDCWD, path("run/outside/victim.txt").c_str(), old, 0));

  EXPECT_EQ(9, install()) << err_;
  EXPECT_EQ("fine", read("run/jail/dest/ok.txt"));
  EXPECT_EQ(std::set<std::string>{"victim.txt"}, tree("run/outside"));
  EXPECT_EQ("victim", read("run/outside/victim.txt"));
  struct stat st;
  ASSERT_EQ(0, stat(path("run/outside/victim.txt").c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 07777);
  EXPECT_EQ(1000000000, st.st_mtim.tv_sec);
  ASSERT_EQ(0, stat(path("run/outside").c_str(), &st));
  EXPECT_EQ(1000000000, st.st_mtim.tv_sec);
  // The links themselves are left as they were.
  ASSERT_EQ(0, lstat(path("run/jail/dest/dangling").c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  for (const char* refused : {"Cannot create folder app", "Cannot create app/file.txt",
                              "Cannot create folder app/made", "Cannot create flink",
                              "Cannot create dangling", "Cannot create real/deeper/inner.txt"})
    EXPECT_NE(std::string::npos, err_.find(refused)) << refused << "\n" << err_;
}

// A file of the destination that is a hard link to one outside is replaced
// by a new file: the outside name keeps its bytes, its mode and its time.
TEST_F(HostileE2e, ReplacingAHardLinkLeavesItsOtherNamesAlone) {
  ArchiveBytes a;
  a.start().comment("Overwrite=1\n").file("shared.txt", "from the archive").file("ok.txt", "fine");
  installerFromBytes(std::string(a.bytes.begin(), a.bytes.end()), "setup");
  freshJail();
  write("run/outside/kept.txt", "outside");
  chmod(path("run/outside/kept.txt").c_str(), 0444);
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path("run/outside/kept.txt").c_str(), old, 0));
  ASSERT_EQ(0, link(path("run/outside/kept.txt").c_str(), path("run/jail/dest/shared.txt").c_str()));

  EXPECT_EQ(0, install()) << err_;
  EXPECT_EQ("from the archive", read("run/jail/dest/shared.txt"));
  EXPECT_EQ("fine", read("run/jail/dest/ok.txt"));
  EXPECT_EQ("outside", read("run/outside/kept.txt"));
  struct stat st;
  ASSERT_EQ(0, stat(path("run/outside/kept.txt").c_str(), &st));
  EXPECT_EQ(1u, st.st_nlink);
  EXPECT_EQ(0444u, st.st_mode & 07777);
  EXPECT_EQ(1000000000, st.st_mtim.tv_sec);
}

}  // namespace
