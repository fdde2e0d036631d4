// The Windows vylpack as a user runs it: a, l, t, x and e on an archive and
// an installer, names outside ASCII, a damaged archive, and --ntfs, which
// stores each file's security descriptor and alternate data streams.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_files_win32.h"

namespace {

using e2e::exists;
using e2e::readText;
using e2e::windowsPath;
using e2e::writeText;

std::wstring wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
  w.resize(static_cast<size_t>(n - 1));
  return w;
}

void writeWide(const std::wstring& path, const std::string& data) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &done, nullptr);
  CloseHandle(h);
}

std::string readWide(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "(missing)";
  std::string data(1 << 16, '\0');
  DWORD done = 0;
  ReadFile(h, &data[0], static_cast<DWORD>(data.size()), &done, nullptr);
  CloseHandle(h);
  data.resize(done);
  return data;
}

class VylpackWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    root_ = std::string(temp) + "vylpackw_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    e2e::removeTree(root_);
    ASSERT_TRUE(CreateDirectoryA(root_.c_str(), nullptr));
  }
  void TearDown() override { e2e::removeTree(root_); }

  std::string path(const std::string& rel) const { return root_ + "\\" + rel; }

  // Runs vylpack.exe with args in the test folder; its output is in out_.
  int vylpack(const std::string& args) { return runProgram(windowsPath(VYLPACK_PATH), args); }

  int runProgram(const std::string& program, const std::string& args) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    // A file of its own per run: Wine may close an ended child's handles a
    // little later than the child's end.
    const std::string outPath = path("out" + std::to_string(++runs_) + ".txt");
    HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return -1;
    HANDLE in = CreateFileA("NUL", GENERIC_READ, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = out;
    PROCESS_INFORMATION pi = {};
    std::string commandLine = "\"" + program + "\" " + args;
    const BOOL started = CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                        nullptr, root_.c_str(), &si, &pi);
    CloseHandle(out);
    CloseHandle(in);
    if (!started) return -1;
    DWORD code = 0;
    if (WaitForSingleObject(pi.hProcess, 120000) != WAIT_OBJECT_0) {
      TerminateProcess(pi.hProcess, 1);
      code = static_cast<DWORD>(-1);
    } else {
      GetExitCodeProcess(pi.hProcess, &code);
    }
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    out_ = readText(outPath);
    return static_cast<int>(code);
  }

  std::string root_;
  std::string out_;
  int runs_ = 0;
};

// Whether the system lists a.txt's named streams. Wine keeps a stream as a
// file of its own named "a.txt:s" and lists none.
bool systemListsStreams(const std::wstring& file) {
  WIN32_FIND_STREAM_DATA data;
  HANDLE find = FindFirstStreamW(file.c_str(), FindStreamInfoStandard, &data, 0);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool named = false;
  do named = named || std::wstring(data.cStreamName) != L"::$DATA";
  while (FindNextStreamW(find, &data));
  FindClose(find);
  return named;
}

TEST_F(VylpackWindows, AddListTestExtract) {
  ASSERT_TRUE(CreateDirectoryA(path("src").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(path("src\\docs").c_str(), nullptr));
  writeText(path("src\\readme.txt"), "read me\r\n");
  std::string big;
  for (int i = 0; i < 20000; i++) big += "line " + std::to_string(i) + "\r\n";
  writeText(path("src\\docs\\big.txt"), big);
  writeWide(wide(path("src\\caf\xC3\xA9 \xE2\x82\xAC.txt")), "euro\r\n");

  for (const char* method : {"-m0", "-m3", "-m5"}) {
    SCOPED_TRACE(method);
    ASSERT_EQ(0, vylpack(std::string("a --overwrite ") + method + " x.vyl src")) << out_;
    ASSERT_EQ(0, vylpack("l x.vyl")) << out_;
    EXPECT_NE(out_.find("readme.txt"), std::string::npos) << out_;
    EXPECT_NE(out_.find("big.txt"), std::string::npos) << out_;
    EXPECT_EQ(0, vylpack("t x.vyl")) << out_;
    e2e::removeTree(path("out"));
    ASSERT_EQ(0, vylpack("x x.vyl out")) << out_;
    EXPECT_EQ("read me\r\n", readText(path("out\\src\\readme.txt")));
    EXPECT_TRUE(readText(path("out\\src\\docs\\big.txt")) == big);
    EXPECT_EQ("euro\r\n", readWide(wide(path("out\\src\\caf\xC3\xA9 \xE2\x82\xAC.txt"))));
  }
  // e: every file straight into the folder.
  ASSERT_EQ(0, vylpack("e x.vyl flat")) << out_;
  EXPECT_TRUE(exists(path("flat\\big.txt")));
  EXPECT_FALSE(exists(path("flat\\src")));

  // One changed byte of stored data: t and x report a CRC error (3).
  ASSERT_EQ(0, vylpack("a -m0 stored.vyl src")) << out_;
  std::string bytes = readText(path("stored.vyl"));
  const size_t at = bytes.find("line 19999");
  ASSERT_NE(at, std::string::npos);
  bytes[at] ^= 1;
  writeText(path("stored.vyl"), bytes);
  EXPECT_EQ(3, vylpack("t stored.vyl")) << out_;
  EXPECT_EQ(3, vylpack("x stored.vyl bad")) << out_;

  // Mistakes on the command line exit 7 and write nothing.
  EXPECT_EQ(7, vylpack("a nothing.vyl"));
  EXPECT_FALSE(exists(path("nothing.vyl")));
}

TEST_F(VylpackWindows, InstallerIsReadAndRun) {
  ASSERT_TRUE(CreateDirectoryA(path("src").c_str(), nullptr));
  writeText(path("src\\one.txt"), "one\r\n");
  writeText(path("script.txt"), "Title=Windows maker\r\nSilent=1\r\n");
  ASSERT_EQ(0, vylpack("a -m3 -z script.txt --sfx \"" + windowsPath(VYLSFX_PATH) + "\" setup.exe src")) << out_;
  ASSERT_EQ(0, vylpack("l -c setup.exe")) << out_;
  EXPECT_NE(out_.find("Title=Windows maker"), std::string::npos) << out_;
  EXPECT_EQ(0, vylpack("t setup.exe")) << out_;
  ASSERT_EQ(0, vylpack("x setup.exe peek")) << out_;
  EXPECT_EQ("one\r\n", readText(path("peek\\src\\one.txt")));
  // The installer itself.
  EXPECT_EQ(0, runProgram(path("setup.exe"), "-s \"-d" + path("dest") + "\""));
  EXPECT_EQ("one\r\n", readText(path("dest\\src\\one.txt")));
}

// --ntfs: the descriptor and the stream of a file go into the archive and
// come back when the module extracts it. Wine accepts SetFileSecurity and
// keeps a stream as a file named "name:stream" beside its file, which both
// archives then hold as a file of its own.
TEST_F(VylpackWindows, NtfsCaptureStoresSecurityAndStreams) {
  ASSERT_TRUE(CreateDirectoryA(path("src").c_str(), nullptr));
  writeText(path("src\\a.txt"), "main data\r\n");
  writeWide(wide(path("src\\a.txt:s")), "stream data");
  ASSERT_EQ("stream data", readWide(wide(path("src\\a.txt:s"))));

  ASSERT_EQ(0, vylpack("a -m0 plain.vyl src")) << out_;
  ASSERT_EQ(0, vylpack("a -m0 --ntfs ntfs.vyl src")) << out_;
  const std::string plain = readText(path("plain.vyl")), ntfs = readText(path("ntfs.vyl"));
  EXPECT_EQ(std::string::npos, plain.find("ACL"));
  EXPECT_NE(std::string::npos, ntfs.find("ACL"));
  EXPECT_NE(std::string::npos, ntfs.find("stream data"));
  if (systemListsStreams(wide(path("src\\a.txt")))) {
    EXPECT_EQ(std::string::npos, plain.find("stream data"));
    EXPECT_NE(std::string::npos, ntfs.find("STM"));
  } else {
    EXPECT_NE(std::string::npos, plain.find("stream data"));
  }
  EXPECT_EQ(0, vylpack("t ntfs.vyl")) << out_;

  // The module restores both (its extraction asks for security and
  // streams).
  std::string module = readText(windowsPath(VYLSFX_PATH));
  writeText(path("setup.exe"), module + ntfs);
  EXPECT_EQ(0, runProgram(path("setup.exe"), "-s \"-d" + path("dest") + "\""));
  EXPECT_EQ("main data\r\n", readText(path("dest\\src\\a.txt")));
  EXPECT_EQ("stream data", readWide(wide(path("dest\\src\\a.txt:s"))));
}

}  // namespace
