// The Linux module end to end: vylpack makes an installer (or a test
// appends hand-made archive bytes to the module), the installer runs as a
// user would run it, and the test looks at the files, times, attributes
// and exit codes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_harness_posix.h"
#include "unit/archive/archive_bytes.h"

namespace {

using e2e::readFile;

class SfxE2e : public e2e::Harness {
 protected:
  void SetUp() override {
    Harness::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(mkdir(path("run").c_str(), 0755), 0);
  }
  // Programs run in "run" with stdout in out_ and stderr in err_.
  int run(const std::string& command, const std::string& rel = "run") { return runSplit(command, rel); }
  int vylpack(const std::string& args) { return runSplit("'" VYLPACK_PATH "' " + args); }

  // An installer made of the module and the given archive bytes.
  void installerFromBytes(const std::vector<uint8_t>& archive, const std::string& name = "setup") {
    Harness::installerFromBytes(std::string(archive.begin(), archive.end()), name);
  }

  // Runs the installer on a terminal in "run", answering the replace
  // question and the rename's new name. Returns the exit code; the text is in out_.
  int runOnTerminal(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& answers) {
    return Harness::runOnTerminal(program, args, answers, {"[c]ancel: ", "New name: "}, "run");
  }

  // Every path below rel, with a trailing '/' for folders.
  std::set<std::string> tree(const std::string& rel) {
    std::set<std::string> out;
    std::string root = path(rel);
    for (auto& e : std::filesystem::recursive_directory_iterator(root)) {
      std::string p = std::filesystem::relative(e.path(), root).generic_string();
      out.insert(e.is_directory() ? p + "/" : p);
    }
    return out;
  }
};

// Sets a file's modification time to the nanosecond.
void setModified(const std::string& p, time_t seconds, long nanoseconds) {
  timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, p.c_str(), times, 0));
}

TEST_F(SfxE2e, TreeWithFoldersEmptyEntriesUnicodeReadOnlyAndExactTimes) {
  ASSERT_EQ(0, std::system(("mkdir -p '" + path("src/a/b/c") + "' '" + path("src/empty dir") +
                            "' '" + path("src/\xD0\x96\xE4\xB8\xAD") + "'")
                               .c_str()));
  write("src/a/b/c/deep.txt", "deep content\n");
  write("src/a/top.txt", std::string(200000, 'x'));
  write("src/empty.txt", "");
  write("src/\xD0\x96\xE4\xB8\xAD/\xCE\xA9mega \xF0\x9F\x98\x80.txt", "unicode\n");
  write("src/ro.txt", "read only\n");
  chmod(path("src/ro.txt").c_str(), 0444);
  // A read-only folder still receives its files.
  ASSERT_EQ(0, mkdir(path("src/locked").c_str(), 0755));
  write("src/locked/inside.txt", "inside\n");
  chmod(path("src/locked").c_str(), 0555);
  setModified(path("src/a/b/c/deep.txt"), 1700000000, 123456700);  // 100 ns steps
  setModified(path("src/a/top.txt"), 1600000001, 999999900);
  write("script.txt", ";Setup script\nTitle=Demo\n");
  ASSERT_EQ(0, vylpack("a -m0 -z script.txt --sfx '" VYLSFX_PATH "' setup src")) << out_ << err_;
  ASSERT_EQ(0, vylpack("t setup")) << out_ << err_;

  EXPECT_EQ(0, run("../setup")) << err_;
  EXPECT_NE(std::string::npos, out_.find(";Setup script\nTitle=Demo")) << out_;
  std::set<std::string> expected = {"src/",
                                    "src/a/",
                                    "src/a/b/",
                                    "src/a/b/c/",
                                    "src/a/b/c/deep.txt",
                                    "src/a/top.txt",
                                    "src/empty dir/",
                                    "src/empty.txt",
                                    "src/locked/",
                                    "src/locked/inside.txt",
                                    "src/ro.txt",
                                    "src/\xD0\x96\xE4\xB8\xAD/",
                                    "src/\xD0\x96\xE4\xB8\xAD/\xCE\xA9mega \xF0\x9F\x98\x80.txt"};
  EXPECT_EQ(expected, tree("run"));
  EXPECT_EQ("deep content\n", read("run/src/a/b/c/deep.txt"));
  EXPECT_EQ(read("src/a/top.txt"), read("run/src/a/top.txt"));
  EXPECT_EQ("", read("run/src/empty.txt"));
  EXPECT_EQ("inside\n", read("run/src/locked/inside.txt"));
  EXPECT_EQ("unicode\n", read("run/src/\xD0\x96\xE4\xB8\xAD/\xCE\xA9mega \xF0\x9F\x98\x80.txt"));

  struct stat st;
  ASSERT_EQ(0, stat(path("run/src/ro.txt").c_str(), &st));
  EXPECT_EQ(0, st.st_mode & 0222) << std::oct << st.st_mode;
  ASSERT_EQ(0, stat(path("run/src/a/b/c/deep.txt").c_str(), &st));
  EXPECT_EQ(1700000000, st.st_mtim.tv_sec);
  EXPECT_EQ(123456700, st.st_mtim.tv_nsec);
  ASSERT_EQ(0, stat(path("run/src/a/top.txt").c_str(), &st));
  EXPECT_EQ(1600000001, st.st_mtim.tv_sec);
  EXPECT_EQ(999999900, st.st_mtim.tv_nsec);

  // Silent: no comment, and into the "-d" folder.
  EXPECT_EQ(0, run("../setup -s '-dsub dir/inner'")) << err_;
  EXPECT_EQ("", out_);
  EXPECT_EQ("deep content\n", read("run/sub dir/inner/src/a/b/c/deep.txt"));
}

// A folder entry comes after its files, so its folder exists when it is
// reached (and again on a second run into the same place): the folder
// still takes the entry's time and permission bits. A file standing where a
// folder entry goes stays under the replace policy.
TEST_F(SfxE2e, FolderEntriesForFoldersThatExistGetTheirTimeAndMode) {
  ASSERT_EQ(0, mkdir(path("src").c_str(), 0755));
  ASSERT_EQ(0, mkdir(path("src/d").c_str(), 0755));
  ASSERT_EQ(0, mkdir(path("src/d/e").c_str(), 0755));
  write("src/d/e/f.txt", "in e\n");
  ASSERT_EQ(0, mkdir(path("src/empty").c_str(), 0755));
  ASSERT_EQ(0, chmod(path("src/d").c_str(), 0750));
  ASSERT_EQ(0, chmod(path("src/d/e").c_str(), 0711));
  setModified(path("src/d/e"), 1500000000, 500000000);
  setModified(path("src/d"), 1400000000, 0);
  setModified(path("src/empty"), 1300000000, 0);
  ASSERT_EQ(0, vylpack("a -m3 --sfx '" VYLSFX_PATH "' setup src")) << out_ << err_;

  const mode_t mask = umask(0);
  umask(mask);
  struct Want {
    const char* rel;
    time_t seconds;
    long nanoseconds;
    mode_t mode;
  };
  // The owner always keeps writing into and entering a folder.
  const Want wants[] = {{"run/src/d", 1400000000, 0, mode_t((0750 & ~mask) | 0300)},
                        {"run/src/d/e", 1500000000, 500000000, mode_t((0711 & ~mask) | 0300)},
                        {"run/src/empty", 1300000000, 0, mode_t((0755 & ~mask) | 0300)}};
  for (int pass = 0; pass < 2; pass++) {
    SCOPED_TRACE(pass == 0 ? "fresh destination" : "second run over the first");
    if (pass == 1) {
      ASSERT_EQ(0, unlink(path("run/src/d/e/f.txt").c_str()));
      for (const Want& w : wants) {
        setModified(path(w.rel), 1000, 0);
        ASSERT_EQ(0, chmod(path(w.rel).c_str(), 0777));
      }
    }
    EXPECT_EQ(0, run("../setup -s")) << err_;
    for (const Want& w : wants) {
      struct stat st;
      ASSERT_EQ(0, stat(path(w.rel).c_str(), &st)) << w.rel;
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << w.rel;
      EXPECT_EQ(w.seconds, st.st_mtim.tv_sec) << w.rel;
      EXPECT_EQ(w.nanoseconds, st.st_mtim.tv_nsec) << w.rel;
      EXPECT_EQ(w.mode, st.st_mode & 07777) << w.rel << std::oct << " " << st.st_mode;
    }
    EXPECT_EQ("in e\n", read("run/src/d/e/f.txt"));
  }

  // A file where the empty folder goes: without anyone to ask it stays,
  // and the folder is reported as not made.
  ASSERT_EQ(0, std::system(("rm -rf '" + path("run/src") + "'").c_str()));
  ASSERT_EQ(0, mkdir(path("run/src").c_str(), 0755));
  write("run/src/empty", "a file");
  EXPECT_NE(0, run("../setup -s")) << err_;
  EXPECT_EQ("a file", read("run/src/empty"));
  EXPECT_EQ("in e\n", read("run/src/d/e/f.txt"));
}

// Names that try to climb out, and reserved names, from hand-made headers
// (the maker never writes them).
TEST_F(SfxE2e, ClimbingNamesLandBelowTheDestinationAndReservedNamesStayOut) {
  ArchiveBytes a;
  a.start()
      .file("..\\..\\x1", "1")
      .file("C:\\x2", "2")
      .file("\\\\server\\share\\x3", "3")
      .file("/abs", "4")
      .file("a\\..\\..\\b", "5")
      .file("__vyl_secret", "never")
      .file("dir\\__vyl_inner", "never");
  installerFromBytes(a.bytes);
  ASSERT_EQ(0, std::system(("mkdir -p '" + path("run/deep/dest") + "'").c_str()));
  EXPECT_EQ(0, run("../../../setup", "run/deep/dest")) << err_;
  std::set<std::string> expected = {"x1", "x2", "x3", "abs", "b"};
  EXPECT_EQ(expected, tree("run/deep/dest"));
  // Nothing reached the folders above.
  EXPECT_EQ(std::set<std::string>({"deep/", "deep/dest/", "deep/dest/x1", "deep/dest/x2",
                                   "deep/dest/x3", "deep/dest/abs", "deep/dest/b"}),
            tree("run"));
}

TEST_F(SfxE2e, DamagedFileIsDeletedWithExitCode3WhileTheOthersStay) {
  ASSERT_EQ(0, std::system(("mkdir -p '" + path("src") + "'").c_str()));
  write("src/one.txt", "one");
  write("src/two.txt", std::string(5000, 't'));
  write("src/three.txt", "three");
  ASSERT_EQ(0, vylpack("a -m0 --sfx '" VYLSFX_PATH "' setup src/one.txt src/two.txt src/three.txt"));
  std::string bytes = read("setup");
  size_t at = bytes.rfind(std::string(5000, 't'));
  ASSERT_NE(std::string::npos, at);
  bytes[at + 2500] = 'X';
  write("setup", bytes);

  EXPECT_EQ(3, run("../setup")) << err_;
  EXPECT_EQ("one", read("run/src/one.txt"));
  EXPECT_EQ("three", read("run/src/three.txt"));
  EXPECT_FALSE(exists("run/src/two.txt"));
  EXPECT_NE(std::string::npos, err_.find("CRC failed in src\\two.txt")) << err_;

  EXPECT_NE(0, vylpack("t setup"));
  EXPECT_NE(std::string::npos, (out_ + err_).find("two.txt")) << out_ << err_;
}

TEST_F(SfxE2e, HandMadeArchivesAndTheirExitCodes) {
  struct Case {
    const char* what;
    std::vector<uint8_t> archive;
    int exitCode;
    std::set<std::string> files;
    const char* message;
  };
  TestEntry corrupt;
  corrupt.name = bytesOf("odd.txt");
  corrupt.data = bytesOf("fine");
  corrupt.breakChecksum = true;
  const Case cases[] = {
      {"corrupt file header is still extracted",
       ArchiveBytes().start().entry(corrupt).file("b.txt", "b").bytes, 1, {"odd.txt", "b.txt"},
       "The file \"odd.txt\" header is corrupt"},
      {"only a comment", ArchiveBytes().start().comment("Just a comment").endBlock().bytes, 1, {}, ""},
      {"authenticity block stops extraction",
       ArchiveBytes().start().file("a.txt", "a").service("AV", "x").file("b.txt", "b").bytes, 0,
       {"a.txt"}, ""},
      {"no archive at all", {}, 1, {}, "The archive is either in unknown format or damaged"},
  };
  for (const Case& c : cases) {
    installerFromBytes(c.archive);
    ASSERT_EQ(0, std::system(("rm -rf '" + path("run") + "' && mkdir '" + path("run") + "'").c_str()));
    EXPECT_EQ(c.exitCode, run("../setup")) << c.what << "\n" << err_;
    EXPECT_EQ(c.files, tree("run")) << c.what;
    EXPECT_NE(std::string::npos, err_.find(c.message)) << c.what << "\n" << err_;
  }
}

TEST_F(SfxE2e, ArchiveBeyondTheSearchLimitIsNotFound) {
  ArchiveBytes a;
  a.prefix(600000).start().file("a.txt", "a");
  installerFromBytes(a.bytes);
  EXPECT_EQ(1, run("../setup"));
  EXPECT_NE(std::string::npos, err_.find("unknown format or damaged")) << err_;
  EXPECT_EQ(std::set<std::string>(), tree("run"));
}

TEST_F(SfxE2e, SecondRunFollowsTheReplacePolicy) {
  installerFromBytes(ArchiveBytes().start().file("a.txt", "new a").file("b.txt", "new b").file("c.txt", "new c").bytes);
  auto reset = [&] {
    ASSERT_EQ(0, std::system(("rm -rf '" + path("run") + "' && mkdir '" + path("run") + "'").c_str()));
    write("run/a.txt", "old a");
    write("run/b.txt", "old b");
    write("run/c.txt", "old c");
  };
  // Without a terminal nobody is asked and existing files stay.
  reset();
  EXPECT_EQ(1, run("../setup")) << err_;
  EXPECT_EQ("old a", read("run/a.txt"));
  EXPECT_EQ("old c", read("run/c.txt"));
  // Silent on a terminal: nobody is asked either.
  reset();
  EXPECT_EQ(1, runOnTerminal(path("setup"), {"-s"}, {}));
  EXPECT_EQ(std::string::npos, out_.find("Replace?")) << out_;
  EXPECT_EQ("old b", read("run/b.txt"));
  // On a terminal: overwrite, skip, rename.
  reset();
  EXPECT_EQ(0, runOnTerminal(path("setup"), {}, {"y", "n", "r", "c-renamed.txt"})) << out_;
  EXPECT_EQ("new a", read("run/a.txt"));
  EXPECT_EQ("old b", read("run/b.txt"));
  EXPECT_EQ("old c", read("run/c.txt"));
  EXPECT_EQ("new c", read("run/c-renamed.txt"));
  // All: the first answer covers the rest.
  reset();
  EXPECT_EQ(0, runOnTerminal(path("setup"), {}, {"a"})) << out_;
  EXPECT_EQ("new b", read("run/b.txt"));
  EXPECT_EQ("new c", read("run/c.txt"));
}

TEST_F(SfxE2e, ModuleIsSmallAndHoldsNoMarker) {
  std::string module = readFile(VYLSFX_PATH);
  EXPECT_LT(module.size(), kMarkerSearchLimit) << "an appended archive would not be found";
  uint8_t marker[kMarkerSize];
  makeArchiveMarker(marker);
  std::string m(reinterpret_cast<char*>(marker), kMarkerSize);
  EXPECT_EQ(std::string::npos, module.find(m));
  EXPECT_EQ(std::string::npos, readFile(VYLPACK_PATH).find(m));
}

}  // namespace
