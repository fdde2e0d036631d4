// Extraction below a destination through descriptors of its folders: links
// planted before the run are refused, and links planted during it (after a
// folder was verified) do not redirect anything.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "extract/disk_file.h"
#include "extract/permissions.h"
#include "run/exit_state.h"
#include "run/run_state.h"
#include "ui/scripted_ui.h"
#include "util/file_system.h"
#include "util/folder_walk.h"

namespace fs = std::filesystem;

namespace {

class FolderWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetRunState();
    resetExitState();
    setUserInterface(&ui);
    char pattern[] = "/tmp/vyl_walk_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    base = pattern;
    dest = base + "/dest/";
    outside = base + "/outside";
    fs::create_directories(dest);
    fs::create_directories(outside);
  }
  void TearDown() override {
    setUserInterface(nullptr);
    fs::remove_all(base);
  }
  bool create(const std::string& rel, bool onlyNew = true) {
    DiskFile f;
    if (!f.create((dest + rel).c_str(), nullptr, onlyNew)) return false;
    f.write("data", 4);
    f.deleteIfIncomplete = false;
    f.newlyCreated = false;
    return f.close();
  }
  bool outsideEmpty() { return fs::is_empty(outside); }
  ScriptedUi ui;
  std::string base, dest, outside;
};

TEST_F(FolderWalkTest, MakesFilesAndFoldersOnTheWayAndUnderAPrefix) {
  FolderWalk walk(dest.c_str());
  ASSERT_TRUE(walk.active());
  EXPECT_TRUE(create("a/b/c/file.txt"));
  EXPECT_TRUE(create("a\\b\\second.txt"));  // stored separators
  EXPECT_TRUE(create("top.txt"));
  EXPECT_TRUE(fs::is_regular_file(dest + "a/b/c/file.txt"));
  EXPECT_TRUE(fs::is_regular_file(dest + "a/b/second.txt"));
  EXPECT_EQ(0, makeDirectory((dest + "a/new").c_str(), nullptr, 0));
  EXPECT_EQ(2, makeDirectory((dest + "missing/new").c_str(), nullptr, 0));
  EXPECT_TRUE(deleteFile((dest + "a/b/second.txt").c_str(), nullptr));
  EXPECT_FALSE(fs::exists(dest + "a/b/second.txt"));
  // More folders than the cache holds, visited twice.
  for (int round = 0; round < 2; round++)
    for (int i = 0; i < 40; i++)
      EXPECT_TRUE(create("many/d" + std::to_string(i) + "/f" + std::to_string(round)));
  EXPECT_EQ(40, std::distance(fs::directory_iterator(dest + "many"), fs::directory_iterator()));
}

// Every operation on a name whose folder is a link planted before the run.
TEST_F(FolderWalkTest, RefusesEveryOperationThroughAPlantedLink) {
  fs::create_directories(outside + "/sub");
  ASSERT_EQ(0, close(creat((outside + "/victim").c_str(), 0644)));
  ASSERT_EQ(0, symlink(outside.c_str(), (dest + "app").c_str()));
  fs::create_directories(dest + "real");
  ASSERT_EQ(0, symlink(outside.c_str(), (dest + "real/deep").c_str()));
  struct stat before, subBefore;
  ASSERT_EQ(0, stat((outside + "/victim").c_str(), &before));
  ASSERT_EQ(0, stat((outside + "/sub").c_str(), &subBefore));

  FolderWalk walk(dest.c_str());
  for (const char* folder : {"app/", "real/deep/", "app/sub/"}) {
    const std::string p = dest + folder;
    SCOPED_TRACE(folder);
    EXPECT_FALSE(create(std::string(folder) + "new.txt"));
    EXPECT_FALSE(create(std::string(folder) + "victim", false));
    EXPECT_NE(0, makeDirectory((p + "made").c_str(), nullptr, 0));
    makePath((p + "x/y/z").c_str(), nullptr, false);
    TimeRecord t{};
    t.year = 1999;
    t.month = 1;
    t.day = 2;
    setFileTimes((p + "victim").c_str(), &t, nullptr, nullptr);
    EXPECT_FALSE(setAttributes((p + "victim").c_str(), nullptr, kAttrReadOnly));
    EXPECT_FALSE(deleteFile((p + "victim").c_str(), nullptr));
    EXPECT_FALSE(applyFolderPermissions((p + "sub").c_str(), 0700));
  }
  struct stat after;
  ASSERT_EQ(0, stat((outside + "/victim").c_str(), &after));
  EXPECT_EQ(0, after.st_size);
  EXPECT_EQ(before.st_mode, after.st_mode);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_FALSE(fs::exists(outside + "/new.txt"));
  EXPECT_FALSE(fs::exists(outside + "/made"));
  EXPECT_FALSE(fs::exists(outside + "/x"));
  struct stat sub;
  ASSERT_EQ(0, stat((outside + "/sub").c_str(), &sub));
  EXPECT_EQ(subBefore.st_mode, sub.st_mode);
}

// A folder swapped for a link after the walk verified it: the files go on
// into the folder that was verified, never to where the link points.
TEST_F(FolderWalkTest, LinkPlantedDuringTheRunDoesNotRedirect) {
  FolderWalk walk(dest.c_str());
  ASSERT_TRUE(create("app/one.txt"));
  ASSERT_EQ(0, rename((dest + "app").c_str(), (dest + "moved").c_str()));
  ASSERT_EQ(0, symlink(outside.c_str(), (dest + "app").c_str()));
  EXPECT_TRUE(create("app/two.txt"));
  TimeRecord t{};
  t.year = 2001;
  t.month = 2;
  t.day = 3;
  setFileTimes((dest + "app/two.txt").c_str(), &t, nullptr, nullptr);
  EXPECT_TRUE(outsideEmpty());
  EXPECT_TRUE(fs::is_regular_file(dest + "moved/two.txt"));
  EXPECT_TRUE(create("app/sub/three.txt"));
  EXPECT_TRUE(fs::is_regular_file(dest + "moved/sub/three.txt"));
  // A folder first met after a link was planted there is refused.
  ASSERT_EQ(0, symlink(outside.c_str(), (dest + "late").c_str()));
  EXPECT_FALSE(create("late/four.txt"));
  EXPECT_TRUE(outsideEmpty());
}

// The table of link shapes gives the same answers with the walk as by path.
TEST_F(FolderWalkTest, LinkCheckAgreesWithAndWithoutTheWalk) {
  fs::create_directories(dest + "real/sub");
  ASSERT_EQ(0, close(creat((dest + "real/file").c_str(), 0644)));
  ASSERT_EQ(0, symlink("/", (dest + "real/up").c_str()));
  ASSERT_EQ(0, symlink("real/file", (dest + "flink").c_str()));
  ASSERT_EQ(0, symlink("/nonexistent/x", (dest + "dangling").c_str()));
  char saved[4096];
  ASSERT_NE(nullptr, getcwd(saved, sizeof saved));
  ASSERT_EQ(0, chdir(dest.c_str()));
  struct Case {
    const char* name;
    bool link;
  } cases[] = {
      {"real/sub/new.txt", false}, {"real/file", false},   {"missing/a/b", false},
      {"real/up", true},           {"real/up/etc/x", true}, {"flink", true},
      {"dangling", true},          {"dangling/below", true}, {"real/file/x", false},
  };
  for (int withWalk = 0; withWalk < 2; withWalk++) {
    FolderWalk* walk = withWalk ? new FolderWalk("") : nullptr;
    for (const Case& c : cases) {
      EXPECT_EQ(linkOnPath(c.name, nullptr), c.link) << c.name << " walk " << withWalk;
      // The folders alone: a link as the last part is not looked at.
      EXPECT_EQ(linkOnPath(c.name, nullptr, false),
                c.link && std::string(c.name) != "flink" && std::string(c.name) != "dangling" &&
                    std::string(c.name) != "real/up")
          << c.name << " walk " << withWalk;
    }
    delete walk;
  }
  ASSERT_EQ(0, chdir(saved));
}

}  // namespace
