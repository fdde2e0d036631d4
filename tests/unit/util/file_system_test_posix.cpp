// Links below the current folder, as the extraction sees them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "util/file_system.h"

namespace {

// Each test runs inside a new folder from mkdtemp, so the relative names in the cases resolve
// under it. The previous working folder is restored before the folder is removed.
class LinkOnPath : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vyl_links_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    root_ = pattern;
    // saved_ lets TearDown chdir back before rm -rf, so the process is not left inside a deleted
    // folder.
    ASSERT_NE(nullptr, getcwd(saved_, sizeof saved_));
    ASSERT_EQ(0, chdir(root_.c_str()));
  }
  void TearDown() override {
    ASSERT_EQ(0, chdir(saved_));
    std::system(("rm -rf '" + root_ + "'").c_str());
  }
  std::string root_;
  char saved_[4096];
};

TEST_F(LinkOnPath, AnyLinkOnTheWayIsFoundAndPlainPathsPass) {
  ASSERT_EQ(0, mkdir("real", 0755));
  ASSERT_EQ(0, mkdir("real/sub", 0755));
  ASSERT_EQ(0, close(creat("real/file", 0644)));
  ASSERT_EQ(0, symlink("/", "real/up"));
  ASSERT_EQ(0, symlink("real/file", "flink"));
  ASSERT_EQ(0, symlink("/nonexistent/x", "dangling"));
  struct Case {
    const char* name;
    bool link;
  } cases[] = {
      {"real", false},           {"real\\sub\\new.txt", false}, {"real/file", false},
      {"missing\\a\\b", false},  {"real\\up", true},            {"real\\up\\etc\\x", true},
      {"real//up/x", true},      {"flink", true},               {"dangling", true},
      {"dangling\\below", true}, {"/tmp", false},
  };
  for (const Case& c : cases) EXPECT_EQ(linkOnPath(c.name, nullptr), c.link) << c.name;
  // The UTF-16 name is used when there is no 8-bit one.
  EXPECT_TRUE(linkOnPath("", u"real\\up\\x"));
}

}  // namespace
