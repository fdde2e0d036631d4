// Encrypted installers made by vylpack, run by the Windows module under
// Wine: the right password extracts, a wrong one fails with the checksum
// message and exit code 3, a cancelled archive password ends with 255.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "e2e/e2e_files_win32.h"
#include "e2e/gui_driver.h"

namespace {

constexpr DWORD kWait = 20000;

using e2e::exists;
using e2e::readText;
using e2e::windowsPath;

class CryptModule : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    root_ = std::string(temp) + "vylcrypt_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
            "_" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(root_.c_str(), nullptr);
    CreateDirectoryA((root_ + "\\src").c_str(), nullptr);
    std::ofstream(root_ + "\\src\\one.txt", std::ios::binary) << "first file\r\n";
    std::ofstream(root_ + "\\src\\two.bin", std::ios::binary) << std::string(70000, 'z');
  }
  void TearDown() override {
    gui::kill(process_);
    std::string from = root_ + std::string(1, '\0');
    SHFILEOPSTRUCTA op = {};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
    SHFileOperationA(&op);
  }

  void pack(const std::string& switches) {
    gui::Process p;
    ASSERT_TRUE(gui::start("\"" + windowsPath(VYLPACK_PATH) + "\" a -m0 --overwrite " + switches + " --sfx \"" +
                               windowsPath(VYLSFX_PATH) + "\" setup.exe src",
                           root_, &p));
    ASSERT_EQ(gui::waitExit(p, 60000), 0);
  }
  void install(const std::string& dest, const std::string& password) {
    ASSERT_TRUE(gui::start("\"" + root_ + "\\setup.exe\" -s1 \"-p" + password + "\" \"-d" + root_ + "\\" +
                               dest + "\"",
                           root_, &process_));
  }
  // The exit code of a silent run that must end by itself: no error
  // summary, no prompt (either would keep it waiting past the time out).
  int finishClean() { return gui::waitExit(process_, 60000); }
  // The exit code of a silent run that failed; the error summary box, if one
  // shows, is acknowledged first.
  int finish() {
    int code = gui::waitExit(process_, 5000);
    if (code != -1) return code;
    if (HWND box = gui::waitWindow(process_, "Error", nullptr, kWait)) {
      gui::press(box, IDOK);
      gui::waitGone(box, kWait);
    }
    code = gui::waitExit(process_, 3000);
    if (code != -1) return code;
    // After a failure the start dialog stays with Close in place of Install.
    if (HWND d = gui::waitWindow(process_, "Vylant self-extracting archive", "#32770", kWait)) {
      gui::waitControlText(d, 1, "Close", kWait);
      gui::press(d, 1);
    }
    return gui::waitExit(process_, 30000);
  }

  std::string root_;
  gui::Process process_;
};

TEST_F(CryptModule, EncryptedDataRightAndWrongPassword) {
  pack("-pletmein");
  install("ok", "letmein");
  EXPECT_EQ(finishClean(), 0);
  EXPECT_EQ(readText(root_ + "\\ok\\src\\one.txt"), "first file\r\n");
  EXPECT_EQ(readText(root_ + "\\ok\\src\\two.bin"), std::string(70000, 'z'));

  install("bad", "letmeout");
  EXPECT_EQ(finish(), 3);
  EXPECT_FALSE(exists(root_ + "\\bad\\src\\one.txt"));
  EXPECT_FALSE(exists(root_ + "\\bad\\src\\two.bin"));
}

TEST_F(CryptModule, EncryptedHeadersRightWrongAndCancelled) {
  pack("-hpletmein");
  install("ok", "letmein");
  EXPECT_EQ(finishClean(), 0);
  EXPECT_EQ(readText(root_ + "\\ok\\src\\one.txt"), "first file\r\n");

  install("bad", "wrong");
  EXPECT_EQ(finish(), 3);
  EXPECT_FALSE(exists(root_ + "\\bad\\src\\one.txt"));

  // No password: the archive's password is asked as soon as it is opened.
  ASSERT_TRUE(gui::start("\"" + root_ + "\\setup.exe\" -s1 \"-d" + root_ + "\\none\"", root_, &process_));
  HWND prompt = gui::waitWindow(process_, "Enter password", nullptr, kWait);
  ASSERT_TRUE(prompt);
  gui::press(prompt, IDCANCEL);
  EXPECT_EQ(finish(), 255);
  EXPECT_FALSE(exists(root_ + "\\none\\src\\one.txt"));
}

// Unattended (-q): a wrong password, a missing one and a destination that
// cannot be made end the run by themselves (no prompt, no error box, no
// dialog left with Close); the log has every line and the exit code last.
TEST_F(CryptModule, QuietRunsEndByThemselvesAndLogEverything) {
  pack("-pletmein");
  struct Case {
    const char* name;
    const char* switches;
    int code;
    const char* line;
  } cases[] = {
      {"wrong", "\"-pletmeout\"", 3, "ERROR: CRC failed in the encrypted file src\\one.txt"},
      {"none", "", 255, "ERROR: Wrong password for src\\one.txt"},
      {"ok", "-pletmein", 0, "Extracting src\\two.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = root_ + "\\" + c.name + ".log";
    ASSERT_TRUE(gui::start("\"" + root_ + "\\setup.exe\" -q " + c.switches + " \"-l" + log + "\" \"-d" + root_ +
                               "\\" + c.name + "\"",
                           root_, &process_));
    EXPECT_EQ(finishClean(), c.code);
    const std::string text = readText(log);
    EXPECT_NE(std::string::npos, text.find(c.line)) << text;
    const std::string last = "Exit code: " + std::to_string(c.code) + "\r\n";
    ASSERT_GE(text.size(), last.size()) << text;
    EXPECT_EQ(last, text.substr(text.size() - last.size())) << text;
  }
  EXPECT_EQ(readText(root_ + "\\ok\\src\\one.txt"), "first file\r\n");

  // A destination that cannot be made: the message goes to the log only.
  std::ofstream(root_ + "\\blocker", std::ios::binary) << "a file";
  const std::string log = root_ + "\\blocked.log";
  ASSERT_TRUE(gui::start("\"" + root_ + "\\setup.exe\" -q -pletmein \"-l" + log + "\" \"-d" + root_ +
                             "\\blocker\\inner\"",
                         root_, &process_));
  // Wine may take it for a folder that needs rights and start the elevated
  // copy, which fails the same way (exit code 1, in the same log); this
  // process then ends with its own code, written last.
  const int code = finishClean();
  EXPECT_TRUE(code == 0 || code == 1) << code;
  const std::string text = readText(log);
  EXPECT_NE(std::string::npos, text.find("ERROR: \"")) << text;
  EXPECT_NE(std::string::npos, text.find("Exit code: 1")) << text;
  const std::string last = "Exit code: " + std::to_string(code) + "\r\n";
  ASSERT_GE(text.size(), last.size()) << text;
  EXPECT_EQ(last, text.substr(text.size() - last.size())) << text;
}

}  // namespace
