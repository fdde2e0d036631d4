// Failures Windows produces itself: a file that another handle keeps from
// being written or created again.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "extract/disk_file.h"
#include "run/exit_state.h"
#include "run/run_state.h"
#include "ui/scripted_ui.h"
#include "util/file_system.h"

namespace fs = std::filesystem;

namespace {

class WindowsFileFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    resetRunState();
    resetExitState();
    setUserInterface(&ui);
    dir = fs::temp_directory_path() /
          (std::string("vyl_winfail_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    setUserInterface(nullptr);
    fs::remove_all(dir);
  }
  ScriptedUi ui;
  fs::path dir;
};

TEST_F(WindowsFileFailure, OutputsShareOnlyReading) {
  std::string name = (dir / "locked.bin").string();
  DiskFile writer;
  ASSERT_TRUE(writer.create(name.c_str()));
  DiskFile reader;
  EXPECT_FALSE(reader.open(name.c_str()));  // a reader must share writing with the writer
  EXPECT_TRUE(reader.open(name.c_str(), nullptr, false, true));
  reader.close();
  DiskFile updater;
  EXPECT_FALSE(updater.open(name.c_str(), nullptr, true));  // writing is not
  EXPECT_EQ(updater.lastFailure, FailureNone);              // it exists, it is locked
  EXPECT_EQ(lastSystemError(), static_cast<uint32_t>(ERROR_SHARING_VIOLATION));
}

TEST_F(WindowsFileFailure, LockedFileCannotBeCreatedAgain) {
  std::string name = (dir / "busy.txt").string();
  DiskFile holder;
  ASSERT_TRUE(holder.create(name.c_str()));
  holder.write("keep", 4);
  DiskFile f;
  EXPECT_FALSE(f.createOrReport(name.c_str()));
  EXPECT_EQ(g_exit.code, ExitCreate);
  ASSERT_EQ(ui.lines.size(), 1u);
  EXPECT_EQ(ui.lines[0].text, "Cannot create " + name);
  EXPECT_TRUE(holder.close());
  EXPECT_EQ(fs::file_size(name), 4u);  // the failed create did not truncate it
}

}  // namespace
