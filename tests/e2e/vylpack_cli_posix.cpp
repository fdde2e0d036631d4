// vylpack as a user runs it: commands, switches, exit codes, installers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "e2e/e2e_harness_posix.h"

namespace {

class VylpackCli : public e2e::Harness {
 protected:
  void SetUp() override {
    Harness::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(mkdir(path("src").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("src/sub").c_str(), 0755), 0);
    write("src/a.txt", "alpha\n");
    write("src/sub/b.bin", std::string(100000, 'b'));
    write("script.txt", "Title=Demo\r\n");
  }
};

}  // namespace

TEST_F(VylpackCli, CommandLineMistakesExitSeven) {
  EXPECT_EQ(vylpack("--help"), 0);
  EXPECT_NE(out_.find("vylpack a"), std::string::npos);
  EXPECT_EQ(vylpack(""), 7);
  EXPECT_EQ(vylpack("a x.vyl"), 7);
  EXPECT_EQ(vylpack("a -q x.vyl src"), 7);
  EXPECT_EQ(vylpack("z x.vyl src"), 7);
  EXPECT_EQ(vylpack("a -z"), 7);
  EXPECT_EQ(vylpack("a -mt0 x.vyl src"), 7);
  EXPECT_EQ(vylpack("a -mt257 x.vyl src"), 7);
  EXPECT_FALSE(exists("x.vyl"));
}

TEST_F(VylpackCli, MissingInputsLeaveNoArchive) {
  EXPECT_EQ(vylpack("a x.vyl src absent.txt"), 6);
  EXPECT_NE(out_.find("absent.txt"), std::string::npos) << out_;
  EXPECT_EQ(vylpack("a -z absent.txt x.vyl src"), 6);
  EXPECT_EQ(vylpack("a --sfx absent.exe x.exe src"), 6);
  EXPECT_FALSE(exists("x.vyl"));
  EXPECT_FALSE(exists("x.exe"));
}

TEST_F(VylpackCli, ExistingArchiveIsReplacedOnlyWhenAsked) {
  write("x.vyl", "keep me");
  EXPECT_EQ(vylpack("a x.vyl src"), 9);
  EXPECT_EQ(read("x.vyl"), "keep me");
  EXPECT_EQ(vylpack("a --overwrite x.vyl src"), 0) << out_;
  EXPECT_EQ(read("x.vyl").substr(0, 4), "Vyl!");
}

TEST_F(VylpackCli, InstallerIsModuleThenArchiveAndExecutable) {
  const std::string module(40000, 'M');
  write("module.bin", module);
  EXPECT_EQ(vylpack("a -z script.txt --sfx module.bin setup.exe src"), 0) << out_;
  const std::string setup = read("setup.exe");
  ASSERT_GT(setup.size(), module.size() + 7);
  EXPECT_EQ(setup.substr(0, module.size()), module);
  EXPECT_EQ(setup.substr(module.size(), 4), "Vyl!");
  struct stat st;
  ASSERT_EQ(stat(path("setup.exe").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_NE(setup.find("Title=Demo"), std::string::npos);

  // A module with an archive in it already would hide the new one.
  write("twice.bin", setup);
  EXPECT_EQ(vylpack("a --sfx twice.bin bad.exe src"), 7);
  EXPECT_FALSE(exists("bad.exe"));
}

TEST_F(VylpackCli, ListAndTestWhatWasMade) {
  write("module.bin", std::string(3000, 'M'));
  // Stored (-m0), so the damage below can be placed in b.bin's own bytes.
  ASSERT_EQ(vylpack("a -m0 -z script.txt --sfx module.bin setup.exe src"), 0) << out_;
  EXPECT_EQ(vylpack("l setup.exe"), 0) << out_;
  EXPECT_NE(out_.find("src\\sub\\b.bin"), std::string::npos) << out_;
  EXPECT_NE(out_.find("100000"), std::string::npos) << out_;
  EXPECT_EQ(vylpack("t setup.exe"), 0) << out_;

  // One flipped byte in b.bin's data: the test names it and fails.
  std::string damaged = read("setup.exe");
  const size_t at = damaged.find(std::string(1000, 'b'));
  ASSERT_NE(at, std::string::npos);
  damaged[at + 500] = 'X';
  write("damaged.exe", damaged);
  EXPECT_EQ(vylpack("t damaged.exe"), 3) << out_;
  EXPECT_NE(out_.find("src\\sub\\b.bin"), std::string::npos) << out_;

  // A file that cannot be read is 6; one that is read but is no archive is
  // a damaged archive, 2.
  EXPECT_EQ(vylpack("t absent.vyl"), 6);
  EXPECT_EQ(vylpack("l absent.vyl"), 6);
  EXPECT_EQ(vylpack("l script.txt"), 2) << out_;
  EXPECT_EQ(vylpack("t script.txt"), 2) << out_;
  EXPECT_EQ(vylpack("t"), 7);
}
