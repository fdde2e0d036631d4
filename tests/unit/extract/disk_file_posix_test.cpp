// Write failures produced by the system itself: a device that is always
// full, and a file size limit that cuts a write in the middle.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "extract/disk_file.h"
#include "run/exit_state.h"
#include "run/run_state.h"
#include "ui/scripted_ui.h"

namespace fs = std::filesystem;

namespace {

class RealWriteFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    resetRunState();
    resetExitState();
    setUserInterface(&ui);
    dir = fs::temp_directory_path() /
          (std::string("vyl_wfail_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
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

TEST_F(RealWriteFailure, FullDeviceAsksUntilCancelThenEndsWithWriteError) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The child's exit code tells what it saw: 5 only when the user was asked
  // twice with the right text and the pending output was gone at the end.
  struct Probe : ScriptedUi {
    std::string output;
    void waitForCloseAfterFatal() override {
      bool ok = retryTexts.size() == 2 &&
                retryTexts[0] == "Write error in the file /dev/full. Probably the disk is full" &&
                lines.size() == 1 && lines[0].highlight && lines[0].text == retryTexts[0] &&
                !fs::exists(output);
      if (!ok) endProcess(42);
    }
  };
  std::string output = (dir / "pending.bin").string();
  EXPECT_EXIT(
      {
        static Probe probe;
        probe.output = output;
        probe.retries = {true};  // Retry once, then Cancel
        setUserInterface(&probe);
        DiskFile pending;
        ASSERT_TRUE(pending.create(output.c_str()));
        DiskFile full;
        ASSERT_TRUE(full.open("/dev/full", nullptr, true));
        full.write("abc", 3);
      },
      ::testing::ExitedWithCode(ExitWrite), "");
}

TEST_F(RealWriteFailure, FullDeviceWithoutErrorPolicyJustFails) {
  DiskFile full;
  ASSERT_TRUE(full.open("/dev/full", nullptr, true));
  EXPECT_TRUE(full.isDevice());
  full.reportErrors = false;
  EXPECT_FALSE(full.write("abc", 3));
  EXPECT_TRUE(full.written);
  EXPECT_TRUE(ui.retryTexts.empty());
}

// Raises the file size limit again when the user is asked, as freeing disk
// space would.
struct FreeSpaceOnRetry : ScriptedUi {
  rlimit relaxed;
  bool promptRetryWrite(const char* text) override {
    retryTexts.push_back(text);
    setrlimit(RLIMIT_FSIZE, &relaxed);
    return true;
  }
};

TEST_F(RealWriteFailure, PartialWriteThenRetryRewritesTheWholeBuffer) {
  std::string output = (dir / "partial.bin").string();
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);

  FreeSpaceOnRetry retry;
  retry.relaxed = saved;
  setUserInterface(&retry);
  {
    DiskFile f;
    ASSERT_TRUE(f.create(output.c_str()));
    f.write("head", 4);
    rlimit tight = saved;
    tight.rlim_cur = 10;  // room for 6 more bytes only
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    f.write("0123456789", 10);
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(f.tell(), 14);
    EXPECT_TRUE(f.close());
  }
  sigaction(SIGXFSZ, &old, nullptr);
  setrlimit(RLIMIT_FSIZE, &saved);

  EXPECT_EQ(retry.retryTexts.size(), 1u);
  std::ifstream in(output, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "head0123456789");
}

}  // namespace
