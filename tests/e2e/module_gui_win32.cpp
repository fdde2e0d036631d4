// The Windows module driven as a user drives it: real dialogs under Wine,
// buttons pressed from outside, files and exit codes checked afterwards.
// Pictures of every dialog are saved in the build tree's screenshots folder.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e_files_win32.h"
#include "e2e/gui_driver.h"
#include "pack/archive_writer.h"
#include "pack/pack_io.h"

namespace {

constexpr DWORD kWait = 20000;
const char kStartCaption[] = "Vylant self-extracting archive";

constexpr int kInstall = 1, kCancel = 2, kDestination = 101, kPane = 103;

using e2e::exists;
using e2e::readBytes;
using e2e::readText;
using e2e::windowsPath;
using e2e::writeBytes;
using e2e::writeText;

std::string modulePath() { return windowsPath(VYLSFX_PATH); }

std::string folderOf(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

std::string screenshotPath(const std::string& name) {
  std::string dir = folderOf(modulePath()) + "\\screenshots";
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir + "\\" + name + ".png";
}

struct Entry {
  std::string name;
  std::vector<uint8_t> data;
};

Entry textEntry(const std::string& name, const std::string& text) {
  return {name, std::vector<uint8_t>(text.begin(), text.end())};
}

// A stored archive of the given files (names with backslashes).
std::vector<uint8_t> makeArchive(const std::vector<Entry>& entries) {
  MemoryOutput out;
  ArchiveWriter writer(out);
  writer.begin();
  LocalTime when;
  when.year = 2024;
  when.month = 5;
  when.day = 17;
  when.hour = 10;
  when.minute = 30;
  for (const Entry& e : entries) {
    EntryMeta meta;
    meta.name = e.name;
    meta.attributes = 0x20;
    meta.modified = meta.created = meta.accessed = when;
    MemoryInput input(e.data);
    writer.addFile(meta, input, e.data.size());
  }
  writer.finish();
  return std::move(out.bytes);
}

// Archive output straight into the installer file, for entries too big to
// hold in memory twice.
class FileOutput : public PackOutput {
 public:
  explicit FileOutput(std::FILE* f) : f_(f) {}
  void put(const uint8_t* data, size_t size) override { std::fwrite(data, 1, size, f_); }
  uint64_t position() override { return static_cast<uint64_t>(_ftelli64(f_)); }
  void seek(uint64_t position) override { _fseeki64(f_, static_cast<long long>(position), SEEK_SET); }
  void truncateHere() override {}

 private:
  std::FILE* f_;
};

// size bytes of one repeated value, made up as they are read.
class FillInput : public PackInput {
 public:
  explicit FillInput(uint64_t size) : size_(size) {}
  size_t read(uint8_t* buffer, size_t size) override {
    size_t n = size_ - pos_ < size ? static_cast<size_t>(size_ - pos_) : size;
    std::memset(buffer, 0x5A, n);
    pos_ += n;
    return n;
  }
  void rewind() override { pos_ = 0; }

 private:
  uint64_t size_;
  uint64_t pos_ = 0;
};

// The message-table block a translator places between module and archive.
std::vector<uint8_t> messageBlock(const std::string& entries) {
  std::string block = std::string("**") + "*messages***\r\n" + entries;
  std::vector<uint8_t> bytes(block.begin(), block.end());
  bytes.push_back(0);
  return bytes;
}

class ModuleGui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without a window manager Wine must draw the frames itself, or the
    // pictures have no captions.
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\X11 Driver", 0, nullptr, 0, KEY_WRITE,
                        nullptr, &key, nullptr) == ERROR_SUCCESS) {
      RegSetValueExA(key, "Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>("N"), 2);
      RegCloseKey(key);
    }
  }

  void SetUp() override {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = std::string(temp) + "vylgui_" + info->name() + "_" + std::to_string(GetCurrentProcessId());
    for (char& c : root_)
      if (c == '/') c = '_';
    CreateDirectoryA(root_.c_str(), nullptr);
    dest_ = root_ + "\\dest";
    installer_ = root_ + "\\setup.exe";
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

  void makeInstaller(const std::vector<Entry>& entries, const std::string& table = "") {
    std::vector<uint8_t> bytes = readBytes(modulePath());
    ASSERT_FALSE(bytes.empty()) << modulePath();
    if (!table.empty()) {
      std::vector<uint8_t> block = messageBlock(table);
      bytes.insert(bytes.end(), block.begin(), block.end());
    }
    std::vector<uint8_t> archive = makeArchive(entries);
    bytes.insert(bytes.end(), archive.begin(), archive.end());
    writeBytes(installer_, bytes);
  }

  void run(const std::string& switches) {
    ASSERT_TRUE(gui::start("\"" + installer_ + "\" " + switches, root_, &process_));
  }

  HWND startDialog() {
    HWND d = gui::waitWindow(process_, kStartCaption, "#32770", kWait);
    EXPECT_TRUE(d) << "no start dialog";
    return d;
  }

  // The exit code; when the program does not end, a picture of what it
  // still shows is kept to see why.
  int exitCode(DWORD timeoutMs = 60000) {
    int code = gui::waitExit(process_, timeoutMs);
    if (code == -1) {
      HWND w = gui::waitWindow(process_, nullptr, nullptr, 0);
      if (w)
        gui::screenshot(w, screenshotPath(std::string("hung_") +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }
    return code;
  }

  std::string root_, dest_, installer_;
  gui::Process process_;
};

const std::vector<Entry> kSmallTree = {textEntry("readme.txt", "hello from the archive\r\n"),
                                       textEntry("docs\\guide.txt", "a guide\r\n"),
                                       textEntry("empty.txt", "")};

TEST_F(ModuleGui, SilentRunExtractsWithoutWindows) {
  makeInstaller(kSmallTree);
  run("-s1 \"-d" + dest_ + "\"");
  EXPECT_EQ(exitCode(), 0);
  EXPECT_EQ(readText(dest_ + "\\readme.txt"), "hello from the archive\r\n");
  EXPECT_EQ(readText(dest_ + "\\docs\\guide.txt"), "a guide\r\n");
  EXPECT_TRUE(exists(dest_ + "\\empty.txt"));
}

// Packs src (in root_) with vylpack and the given switches into installer_.
void packWithVylpack(const std::string& root, const std::string& switches) {
  gui::Process pack;
  ASSERT_TRUE(gui::start("\"" + windowsPath(VYLPACK_PATH) + "\" a -m0 " + switches + " --sfx \"" +
                             modulePath() + "\" setup.exe src",
                         root, &pack));
  ASSERT_EQ(gui::waitExit(pack, 60000), 0);
}

TEST_F(ModuleGui, VylpackMakesAnInstallerOfTheModule) {
  std::string src = root_ + "\\src";
  CreateDirectoryA(src.c_str(), nullptr);
  writeText(src + "\\one.txt", "one");
  packWithVylpack(root_, "");
  run("-s1 \"-d" + dest_ + "\"");
  EXPECT_EQ(exitCode(), 0);
  EXPECT_EQ(readText(dest_ + "\\src\\one.txt"), "one");
}

TEST_F(ModuleGui, PasswordIsAskedOnceForTheRun) {
  std::string src = root_ + "\\src";
  CreateDirectoryA(src.c_str(), nullptr);
  writeText(src + "\\one.txt", "one");
  writeText(src + "\\two.txt", "two");
  packWithVylpack(root_, "-psecret");
  run("\"-d" + dest_ + "\"");
  HWND d = startDialog();
  ASSERT_TRUE(d);
  gui::press(d, kInstall);
  HWND prompt = gui::waitWindow(process_, "Enter password", nullptr, kWait);
  ASSERT_TRUE(prompt);
  EXPECT_NE(gui::controlText(prompt, 102).find("one.txt"), std::string::npos);
  gui::screenshot(prompt, screenshotPath("password_prompt"));
  gui::setControlText(prompt, 101, "secret");
  gui::press(prompt, IDOK);
  ASSERT_TRUE(gui::waitGone(prompt, kWait));
  // The second file takes the same password without a question, both
  // files check out, and the run ends by itself with no error summary.
  EXPECT_FALSE(gui::waitWindow(process_, "Enter password", nullptr, 3000));
  EXPECT_FALSE(gui::waitWindow(process_, "Error", nullptr, 1000));
  EXPECT_EQ(exitCode(), 0);
  EXPECT_EQ(readText(dest_ + "\\src\\one.txt"), "one");
  EXPECT_EQ(readText(dest_ + "\\src\\two.txt"), "two");
}

TEST_F(ModuleGui, CancelledPasswordEndsTheArchive) {
  std::string src = root_ + "\\src";
  CreateDirectoryA(src.c_str(), nullptr);
  writeText(src + "\\one.txt", "one");
  packWithVylpack(root_, "-psecret");
  run("\"-d" + dest_ + "\"");
  HWND d = startDialog();
  ASSERT_TRUE(d);
  gui::press(d, kInstall);
  HWND prompt = gui::waitWindow(process_, "Enter password", nullptr, kWait);
  ASSERT_TRUE(prompt);
  gui::press(prompt, IDCANCEL);
  ASSERT_TRUE(gui::waitGone(prompt, kWait));
  // "Wrong password" is shown and nothing is extracted. The run ends either
  // at the archive's end (nothing extracted: the warning 1 is kept) or, when
  // the reader's break check comes first, as a user break (255) that leaves
  // the dialog up with Close; which one depends on timing, success never.
  int code = gui::waitExit(process_, 5000);
  if (code == -1) {
    ASSERT_TRUE(gui::waitControlText(d, kInstall, "Close", kWait));
    gui::press(d, kInstall);
    code = exitCode();
  }
  EXPECT_TRUE(code == 1 || code == 255) << code;
  EXPECT_FALSE(exists(dest_ + "\\src\\one.txt"));
}

TEST_F(ModuleGui, ScriptWithoutLicenseGoesStraightOn) {
  // A comment makes the module open the license dialog, which ends at once
  // when the script names no license.
  std::string src = root_ + "\\src";
  CreateDirectoryA(src.c_str(), nullptr);
  writeText(src + "\\one.txt", "one");
  writeText(root_ + "\\script.txt", "Title=Demo\r\n");
  packWithVylpack(root_, "-z script.txt");
  run("\"-d" + dest_ + "\"");
  // The script's title is the start dialog's caption.
  HWND d = gui::waitWindow(process_, "Demo", "#32770", kWait);
  ASSERT_TRUE(d);
  EXPECT_FALSE(gui::waitWindow(process_, "License", nullptr, 500));
  gui::press(d, kInstall);
  EXPECT_EQ(exitCode(), 0);
  EXPECT_EQ(readText(dest_ + "\\src\\one.txt"), "one");
}

// Every dialog template of the module, as the module's resources hold it:
// opened in this process with a procedure that does nothing, checked for
// the controls a procedure relies on and pictured.
INT_PTR CALLBACK idleDialogProc(HWND, UINT message, WPARAM, LPARAM) {
  return message == WM_INITDIALOG;
}

TEST_F(ModuleGui, DialogTemplates) {
  HMODULE module = LoadLibraryExA(modulePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(module);
  struct {
    const char* name;
    const char* caption;
    std::vector<int> ids;
  } templates[] = {
      {"STARTDLG", kStartCaption, {1, 2, 101, 102, 103, 104, 105}},
      {"GETPASSWORD1", "Enter password", {1, 2, 101, 102}},
      {"ASKNEXTVOL", "Next volume is required", {1, 2, 101, 102}},
      {"REPLACEFILEDLG", "Confirm file replace", {101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113}},
      {"RENAMEDLG", "Rename", {1, 2, 101, 102}},
      {"LICENSEDLG", "License", {1, 2, 101, 102}},
  };
  for (const auto& t : templates) {
    SCOPED_TRACE(t.name);
    HWND d = CreateDialogParamA(module, t.name, nullptr, idleDialogProc, 0);
    ASSERT_TRUE(d);
    EXPECT_EQ(gui::text(d), t.caption);
    for (int id : t.ids) EXPECT_TRUE(GetDlgItem(d, id)) << id;
    ShowWindow(d, SW_SHOW);
    UpdateWindow(d);
    MSG msg;
    for (int i = 0; i < 20; ++i) {
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      Sleep(10);
    }
    gui::screenshot(d, screenshotPath(std::string("template_") + t.name));
    DestroyWindow(d);
  }
  char text[256];
  EXPECT_GT(LoadStringA(module, 131, text, sizeof text), 0);
  EXPECT_STREQ(text,
               "Some files could not be created.\nPlease close all applications, reboot Windows and "
               "restart this installation");
  EXPECT_EQ(LoadStringA(module, 122, text, sizeof text), 0);
  FreeLibrary(module);
}

// The module searches its own file for both markers: finding either in its
// code would end the search in the wrong place.
TEST(ModuleFile, CarriesNeitherMarker) {
  std::vector<uint8_t> bytes = readBytes(modulePath());
  ASSERT_FALSE(bytes.empty());
  uint8_t archive[kMarkerSize];
  makeArchiveMarker(archive);
  std::string table = std::string("**") + "*messages**";
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), archive, archive + kMarkerSize), bytes.end());
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), table.begin(), table.end()), bytes.end());
  EXPECT_LE(bytes.size(), kMarkerSearchLimit);
}

TEST_F(ModuleGui, InstallExtractsIntoTheFolderGivenWithD) {
  makeInstaller(kSmallTree);
  run("\"-d" + dest_ + "\"");
  HWND d = startDialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(gui::controlText(d, kDestination), dest_);
  EXPECT_TRUE(gui::controlEnabled(d, kDestination));
  EXPECT_NE(gui::controlText(d, kPane).find("Install"), std::string::npos);
  gui::screenshot(d, screenshotPath("start_dialog"));
  gui::press(d, kInstall);
  EXPECT_EQ(exitCode(), 0);
  EXPECT_EQ(readText(dest_ + "\\readme.txt"), "hello from the archive\r\n");
  EXPECT_TRUE(exists(dest_ + "\\docs\\guide.txt"));
}

TEST_F(ModuleGui, WithoutDTheBoxShowsTheCurrentFolder) {
  makeInstaller(kSmallTree);
  run("");
  HWND d = startDialog();
  ASSERT_TRUE(d);
  char current[MAX_PATH];
  std::string box = gui::controlText(d, kDestination);
  EXPECT_EQ(lstrcmpiA(box.c_str(), root_.c_str()), 0) << box << " " << GetCurrentDirectoryA(MAX_PATH, current);
  gui::press(d, kCancel);
  EXPECT_EQ(exitCode(), 255);
}

TEST_F(ModuleGui, CancelBeforeInstallIsAUserBreak) {
  makeInstaller(kSmallTree);
  run("\"-d" + dest_ + "\"");
  HWND d = startDialog();
  ASSERT_TRUE(d);
  gui::press(d, kCancel);
  EXPECT_EQ(exitCode(), 255);
  EXPECT_FALSE(exists(dest_ + "\\readme.txt"));
}

TEST_F(ModuleGui, SilentWithDialogDisablesTheBoxAndExtracts) {
  // An existing file holds the run at the replace question, so the dialog
  // can be looked at while it is up.
  makeInstaller(kSmallTree);
  CreateDirectoryA(dest_.c_str(), nullptr);
  writeText(dest_ + "\\readme.txt", "old");
  run("-s2 \"-d" + dest_ + "\"");
  HWND replace = gui::waitWindow(process_, "Confirm file replace", nullptr, kWait);
  ASSERT_TRUE(replace);
  HWND d = startDialog();
  ASSERT_TRUE(d);
  EXPECT_FALSE(gui::controlEnabled(d, kDestination));
  gui::screenshot(d, screenshotPath("start_dialog_silent2"));
  gui::screenshot(replace, screenshotPath("replace_prompt"));
  gui::press(replace, 108);  // Yes
  EXPECT_EQ(exitCode(), 0);
  EXPECT_EQ(readText(dest_ + "\\readme.txt"), "hello from the archive\r\n");
}

TEST_F(ModuleGui, CancelDuringALongExtractionLeavesNoPartialFile) {
  {
    std::vector<uint8_t> module = readBytes(modulePath());
    std::FILE* f = std::fopen(installer_.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(module.data(), 1, module.size(), f);
    FileOutput out(f);
    ArchiveWriter writer(out);
    writer.begin();
    EntryMeta meta;
    meta.name = "big.bin";
    meta.attributes = 0x20;
    const uint64_t size = uint64_t(400) << 20;
    FillInput input(size);
    writer.addFile(meta, input, size);
    writer.finish();
    std::fclose(f);
  }
  run("\"-d" + dest_ + "\"");
  HWND d = startDialog();
  ASSERT_TRUE(d);
  gui::press(d, kInstall);
  // Wait until the big file is on its way, then cancel.
  DWORD start = GetTickCount();
  while (!exists(dest_ + "\\big.bin") && GetTickCount() - start < kWait) Sleep(20);
  ASSERT_TRUE(exists(dest_ + "\\big.bin")) << "extraction did not start";
  gui::screenshot(d, screenshotPath("start_dialog_extracting"));
  gui::press(d, kCancel);
  EXPECT_EQ(exitCode(), 255);
  EXPECT_FALSE(exists(dest_ + "\\big.bin"));
}

// A file another process holds open without sharing: replacing it fails
// with "cannot create" (exit 9) and the run goes on with the next file;
// Cancel at its question ends the run as a user break. Either way the held
// file keeps what it had.
TEST_F(ModuleGui, LockedFileIsReportedAndTheRunGoesOn) {
  struct Case {
    const char* name;
    int press;  // at the replace question: 108 Yes, 113 Cancel
    int code;
    const char* b;  // b.txt afterwards ("" = not extracted)
  } cases[] = {
      {"yes", 108, 9, "new b"},
      {"cancel", 113, 255, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeInstaller({textEntry("a.txt", "new a"), textEntry("b.txt", "new b")});
    const std::string dest = dest_ + "_" + c.name;
    CreateDirectoryA(dest.c_str(), nullptr);
    writeText(dest + "\\a.txt", "old a");
    HANDLE held = CreateFileA((dest + "\\a.txt").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    run("\"-d" + dest + "\"");
    HWND d = startDialog();
    ASSERT_TRUE(d);
    gui::press(d, kInstall);
    HWND replace = gui::waitWindow(process_, "Confirm file replace", nullptr, kWait);
    ASSERT_TRUE(replace);
    gui::press(replace, c.press);
    if (c.code == 9) {
      HWND box = gui::waitWindow(process_, "Error", nullptr, kWait);
      ASSERT_TRUE(box);
      EXPECT_EQ(gui::messageBoxText(box).rfind("Some files could not be created.", 0), 0u)
          << gui::messageBoxText(box);
      gui::press(box, IDOK);
    }
    ASSERT_TRUE(gui::waitControlText(d, kInstall, "Close", kWait));
    const std::string pane = gui::controlText(d, kPane);
    if (c.code == 9) EXPECT_NE(pane.find("a.txt"), std::string::npos) << pane;
    gui::press(d, kInstall);
    EXPECT_EQ(exitCode(), c.code);
    CloseHandle(held);
    EXPECT_EQ(readText(dest + "\\a.txt"), "old a");
    EXPECT_EQ(readText(dest + "\\b.txt"), c.b);
  }
}

// Flips one byte of a stored file's data so its CRC fails.
void damage(std::vector<uint8_t>& bytes, const std::string& content) {
  auto it = std::search(bytes.begin(), bytes.end(), content.begin(), content.end());
  ASSERT_NE(it, bytes.end());
  *it ^= 0x20;
}

TEST_F(ModuleGui, ErrorsEndWithTheSummaryAndClose) {
  struct Case {
    const char* name;
    bool damageData;      // CRC error: exit 3
    bool folderInTheWay;  // a folder where a file goes: exit 9
    int code;
    const char* summaryStart;
  } cases[] = {
      {"crc", true, false, 3, "Some installation files are corrupt."},
      {"create", false, true, 9, "Some files could not be created."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeInstaller(kSmallTree);
    if (c.damageData) {
      std::vector<uint8_t> bytes = readBytes(installer_);
      damage(bytes, "hello from the archive");
      writeBytes(installer_, bytes);
    }
    std::string dest = dest_ + "_" + c.name;
    if (c.folderInTheWay) {
      CreateDirectoryA(dest.c_str(), nullptr);
      CreateDirectoryA((dest + "\\readme.txt").c_str(), nullptr);
    }
    run("\"-d" + dest + "\"");
    HWND d = startDialog();
    ASSERT_TRUE(d);
    gui::press(d, kInstall);
    if (c.folderInTheWay) {
      HWND replace = gui::waitWindow(process_, "Confirm file replace", nullptr, kWait);
      ASSERT_TRUE(replace);
      gui::press(replace, 108);
    }
    HWND box = gui::waitWindow(process_, "Error", nullptr, kWait);
    ASSERT_TRUE(box);
    EXPECT_EQ(gui::messageBoxText(box).rfind(c.summaryStart, 0), 0u) << gui::messageBoxText(box);
    gui::screenshot(box, screenshotPath(std::string("error_summary_") + c.name));
    gui::press(box, IDOK);
    ASSERT_TRUE(gui::waitControlText(d, kInstall, "Close", kWait));
    gui::screenshot(d, screenshotPath(std::string("start_dialog_errors_") + c.name));
    EXPECT_TRUE(IsWindow(d));
    gui::press(d, kInstall);
    EXPECT_EQ(exitCode(), c.code);
    EXPECT_TRUE(exists(dest + "\\docs\\guide.txt"));
  }
}

// The replace question: each answer, the files it leaves and how many
// questions were asked.
TEST_F(ModuleGui, ReplacePromptAnswers) {
  struct Case {
    const char* name;
    std::vector<int> presses;  // one per question, in order; 0 = rename with "renamed.txt"
    int code;
    const char* a;  // content of a.txt afterwards ("" = missing)
    const char* b;
    bool renamed;
  } cases[] = {
      {"yes_no", {108, 109}, 0, "new a", "old b", false},
      {"yes_to_all", {111}, 0, "new a", "new b", false},
      {"no_to_all", {112}, 1, "old a", "old b", false},  // nothing extracted: a warning
      {"cancel", {113}, 255, "old a", "old b", false},
      {"rename", {0, 109}, 0, "old a", "old b", true},
  };
  std::vector<Entry> entries = {textEntry("a.txt", "new a"), textEntry("b.txt", "new b")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeInstaller(entries);
    std::string dest = dest_ + "_" + c.name;
    CreateDirectoryA(dest.c_str(), nullptr);
    writeText(dest + "\\a.txt", "old a");
    writeText(dest + "\\b.txt", "old b");
    run("\"-d" + dest + "\"");
    HWND d = startDialog();
    ASSERT_TRUE(d);
    gui::press(d, kInstall);
    for (int press : c.presses) {
      HWND replace = gui::waitWindow(process_, "Confirm file replace", nullptr, kWait);
      ASSERT_TRUE(replace);
      if (press) {
        gui::press(replace, press);
        ASSERT_TRUE(gui::waitGone(replace, kWait));
        continue;
      }
      gui::press(replace, 110);
      HWND rename = gui::waitWindow(process_, "Rename", nullptr, kWait);
      ASSERT_TRUE(rename);
      gui::screenshot(rename, screenshotPath("rename_prompt"));
      gui::setControlText(rename, 102, "renamed.txt");
      gui::press(rename, IDOK);
      ASSERT_TRUE(gui::waitGone(rename, kWait));
    }
    if (c.code == 255) {
      // A cancelled question ends the run; the dialog stays with Close so
      // the lines in the pane can be read.
      ASSERT_TRUE(gui::waitControlText(d, kInstall, "Close", kWait));
      gui::press(d, kInstall);
    }
    EXPECT_EQ(exitCode(10000), c.code);
    EXPECT_EQ(readText(dest + "\\a.txt"), c.a);
    EXPECT_EQ(readText(dest + "\\b.txt"), c.b);
    EXPECT_EQ(exists(dest + "\\renamed.txt"), c.renamed);
    if (c.renamed) {
      EXPECT_EQ(readText(dest + "\\renamed.txt"), "new a");
    }
  }
}

TEST_F(ModuleGui, CancelledRenameAsksAgain) {
  makeInstaller({textEntry("a.txt", "new a")});
  CreateDirectoryA(dest_.c_str(), nullptr);
  writeText(dest_ + "\\a.txt", "old a");
  run("\"-d" + dest_ + "\"");
  HWND d = startDialog();
  ASSERT_TRUE(d);
  gui::press(d, kInstall);
  HWND replace = gui::waitWindow(process_, "Confirm file replace", nullptr, kWait);
  ASSERT_TRUE(replace);
  EXPECT_NE(gui::controlText(replace, 101).find("a.txt"), std::string::npos);
  EXPECT_NE(gui::controlText(replace, 105).find("5 bytes"), std::string::npos);
  gui::press(replace, 110);
  HWND rename = gui::waitWindow(process_, "Rename", nullptr, kWait);
  ASSERT_TRUE(rename);
  gui::press(rename, IDCANCEL);
  ASSERT_TRUE(gui::waitGone(rename, kWait));
  replace = gui::waitWindow(process_, "Confirm file replace", nullptr, kWait);
  ASSERT_TRUE(replace);
  gui::press(replace, 108);
  EXPECT_EQ(exitCode(), 0);
  EXPECT_EQ(readText(dest_ + "\\a.txt"), "new a");
}

TEST_F(ModuleGui, UnusableDestinationIsReported) {
  makeInstaller(kSmallTree);
  // A folder cannot be made below a file.
  writeText(root_ + "\\blocker", "x");
  std::string dest = root_ + "\\blocker\\sub";
  run("-el \"-d" + dest + "\"");
  HWND d = startDialog();
  ASSERT_TRUE(d);
  gui::press(d, kInstall);
  HWND box = gui::waitWindow(process_, "Error", nullptr, kWait);
  ASSERT_TRUE(box);
  EXPECT_EQ(gui::messageBoxText(box), "\"" + dest + "\"\nfolder is not accessible");
  gui::screenshot(box, screenshotPath("destination_not_accessible"));
  gui::press(box, IDOK);
  EXPECT_EQ(exitCode(), 1);
}

// Keys: CRC-32 of "sClose", "$STARTDLG" + "" (scale), "$LTRLTR" (layout),
// "$STARTDLGInstall".
TEST_F(ModuleGui, TranslatedModule) {
  int plainWidth = 0;
  {
    makeInstaller(kSmallTree);
    run("\"-d" + dest_ + "\"");
    HWND d = startDialog();
    ASSERT_TRUE(d);
    RECT r = gui::windowRect(d);
    plainWidth = r.right - r.left;
    EXPECT_FALSE(gui::hasExStyle(d, WS_EX_LAYOUTRTL));
    gui::press(d, kCancel);
    EXPECT_EQ(exitCode(), 255);
  }
  makeInstaller(kSmallTree, "28968711=\"Fermer\"\r\n3478d231=\"150*100\"\r\n"
                            "50a17ae8=\"RTL\"\r\n");
  std::vector<uint8_t> bytes = readBytes(installer_);
  damage(bytes, "hello from the archive");
  writeBytes(installer_, bytes);
  run("\"-d" + dest_ + "\"");
  HWND d = startDialog();
  ASSERT_TRUE(d);
  RECT r = gui::windowRect(d);
  int width = r.right - r.left;
  EXPECT_GT(width, plainWidth * 14 / 10);
  EXPECT_LT(width, plainWidth * 16 / 10);
  EXPECT_TRUE(gui::hasExStyle(d, WS_EX_LAYOUTRTL));
  gui::screenshot(d, screenshotPath("start_dialog_translated_rtl"));
  gui::press(d, kInstall);
  HWND box = gui::waitWindow(process_, "Error", nullptr, kWait);
  ASSERT_TRUE(box);
  gui::press(box, IDOK);
  EXPECT_TRUE(gui::waitControlText(d, kInstall, "Fermer", kWait));
  gui::screenshot(d, screenshotPath("start_dialog_translated_close"));
  gui::press(d, kInstall);
  EXPECT_EQ(exitCode(), 3);
}

// The translated example, built by the Windows vylpack with its translation:
// the start dialog speaks French in the code page's bytes and is 10% wider.
TEST_F(ModuleGui, TranslatedExampleShowsItsTexts) {
  const std::string example = windowsPath(VYL_EXAMPLES_DIR "/translated");
  gui::Process pack;
  ASSERT_TRUE(gui::start("\"" + windowsPath(VYLPACK_PATH) + "\" a -m3 -z ..\\setup.txt --lang ..\\fr.txt --sfx \"" +
                             modulePath() + "\" \"" + installer_ + "\" .",
                         example + "\\payload", &pack));
  ASSERT_EQ(gui::waitExit(pack, 60000), 0);
  run("\"-d" + dest_ + "\"");
  // The script's title is the caption; the rest is the translation's.
  HWND d = gui::waitWindow(process_, "Exemple traduit", "#32770", kWait);
  ASSERT_TRUE(d) << "no translated start dialog";
  EXPECT_EQ("Installer", gui::controlText(d, kInstall));
  EXPECT_EQ("Annuler", gui::controlText(d, kCancel));
  EXPECT_EQ("&Parcourir...", gui::controlText(d, 102));
  gui::screenshot(d, screenshotPath("start_dialog_translated_example"));
  gui::press(d, kInstall);
  EXPECT_EQ(exitCode(), 0);
  EXPECT_EQ(readText(dest_ + "\\lisezmoi.txt").substr(0, 9), "Bonjour !");
}

// A vendor's picture: 90 x 300, 24-bit, orange with a white band.
std::string vendorBmp() {
  const int w = 90, h = 300, row = (w * 3 + 3) / 4 * 4;
  std::string f(54 + row * h, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) f[at + i] = char((v >> (8 * i)) & 0xFF);
  };
  f[0] = 'B';
  f[1] = 'M';
  put32(2, uint32_t(f.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, w);
  put32(22, h);
  f[26] = 1;
  f[28] = 24;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const size_t p = 54 + size_t(y) * row + size_t(x) * 3;
      const bool band = y >= 20 && y < 40;
      f[p] = char(band ? 0xFF : 0x10);      // blue
      f[p + 1] = char(band ? 0xFF : 0x60);  // green
      f[p + 2] = char(band ? 0xFF : 0xE0);  // red
    }
  return f;
}

// A vendor's icon: green squares of 16 and 32 pixels (32-bit with masks).
std::string vendorIco() {
  std::string images[2];
  const int sides[2] = {16, 32};
  for (int i = 0; i < 2; i++) {
    const int s = sides[i];
    std::string d(40, '\0');
    d[0] = 40;
    d[4] = char(s);
    d[8] = char(2 * s);
    d[12] = 1;
    d[14] = 32;
    for (int p = 0; p < s * s; p++) d += std::string("\x20\xB0\x30\xFF", 4);
    d += std::string(size_t((s + 31) / 32 * 4 * s), '\0');
    images[i] = d;
  }
  std::string f("\0\0\1\0\2\0", 6);
  size_t offset = 6 + 32;
  for (int i = 0; i < 2; i++) {
    std::string e(16, '\0');
    e[0] = e[1] = char(sides[i]);
    e[4] = 1;
    e[6] = 32;
    for (int b = 0; b < 4; b++) e[8 + b] = char((images[i].size() >> (8 * b)) & 0xFF);
    for (int b = 0; b < 4; b++) e[12 + b] = char((offset >> (8 * b)) & 0xFF);
    offset += images[i].size();
    f += e;
  }
  return f + images[0] + images[1];
}

// The colour the screen shows in the middle of a dialog's control.
COLORREF controlColour(HWND dialog, int id, int dy) {
  RECT r = gui::windowRect(GetDlgItem(dialog, id));
  HDC screen = GetDC(nullptr);
  COLORREF c = GetPixel(screen, (r.left + r.right) / 2, (r.top + r.bottom) / 2 + dy);
  ReleaseDC(nullptr, screen);
  return c;
}

// Every image of the module's own icon is drawn by the system's loader at
// its size, transparent in the tile's rounded corner and opaque on the
// parcel: 16 and 32 pixels are bitmaps, 48 and 256 PNG images (the largest
// with a palette).
TEST_F(ModuleGui, DefaultIconDrawsAtEverySize) {
  HMODULE file = LoadLibraryExA(modulePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(file);
  HRSRC group = FindResourceA(file, MAKEINTRESOURCEA(100), MAKEINTRESOURCEA(14));
  ASSERT_TRUE(group);
  BYTE* dir = static_cast<BYTE*>(LockResource(LoadResource(file, group)));
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  for (const int s : {16, 32, 48, 256}) {
    SCOPED_TRACE(s);
    const int id = LookupIconIdFromDirectoryEx(dir, TRUE, s, s, LR_DEFAULTCOLOR);
    HRSRC image = FindResourceA(file, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(3));
    ASSERT_TRUE(image);
    HICON icon = CreateIconFromResourceEx(static_cast<BYTE*>(LockResource(LoadResource(file, image))),
                                          SizeofResource(file, image), TRUE, 0x00030000, s, s, LR_DEFAULTCOLOR);
    ASSERT_TRUE(icon);
    HBITMAP canvas = CreateCompatibleBitmap(screen, s, s);
    HGDIOBJ old = SelectObject(dc, canvas);
    RECT all = {0, 0, s, s};
    HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
    FillRect(dc, &all, magenta);
    DeleteObject(magenta);
    EXPECT_TRUE(DrawIconEx(dc, 0, 0, icon, s, s, 0, nullptr, DI_NORMAL));
    EXPECT_EQ(RGB(255, 0, 255), GetPixel(dc, 0, 0));
    const COLORREF parcel = GetPixel(dc, s / 2, s * 7 / 8);
    EXPECT_GT(GetRValue(parcel), 120) << std::hex << parcel;
    EXPECT_LT(GetBValue(parcel), 60) << std::hex << parcel;
    SelectObject(dc, old);
    DeleteObject(canvas);
    DestroyIcon(icon);
  }
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  FreeLibrary(file);
}

// The default art and a vendor's: vylpack rewrites the module's resources,
// the installer's file carries the vendor's icon and its dialog shows the
// vendor's picture. Pictures of both dialogs are kept.
TEST_F(ModuleGui, VendorArtReplacesPictureAndIcon) {
  constexpr int kPicture = 105;
  std::string src = root_ + "\\src";
  CreateDirectoryA(src.c_str(), nullptr);
  writeText(src + "\\one.txt", "one");
  packWithVylpack(root_, "");
  run("\"-d" + dest_ + "\"");
  HWND d = startDialog();
  ASSERT_TRUE(d);
  Sleep(500);
  gui::screenshot(d, screenshotPath("start_dialog_default_art"));
  const COLORREF plain = controlColour(d, kPicture, 0);
  // The default picture (run-length coded) is drawn: below the middle lies
  // its blue band, not the dialog's face.
  const COLORREF band = controlColour(d, kPicture, 60);
  EXPECT_GT(GetBValue(band), GetRValue(band) + 80) << std::hex << band;
  EXPECT_GT(GetGValue(band), GetRValue(band) + 30) << std::hex << band;
  gui::press(d, kCancel);
  EXPECT_EQ(exitCode(), 255);

  writeText(root_ + "\\vendor.bmp", vendorBmp());
  writeText(root_ + "\\vendor.ico", vendorIco());
  DeleteFileA(installer_.c_str());
  packWithVylpack(root_, "--picture vendor.bmp --icon vendor.ico");

  // The file's resources: the vendor's 32-pixel image is the one Windows
  // picks for a 32-pixel view.
  HMODULE file = LoadLibraryExA(installer_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(file);
  HRSRC group = FindResourceA(file, MAKEINTRESOURCEA(100), MAKEINTRESOURCEA(14));
  ASSERT_TRUE(group);
  BYTE* dir = static_cast<BYTE*>(LockResource(LoadResource(file, group)));
  const int id = LookupIconIdFromDirectoryEx(dir, TRUE, 32, 32, LR_DEFAULTCOLOR);
  HRSRC icon = FindResourceA(file, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(3));
  ASSERT_TRUE(icon);
  const std::string ico = vendorIco();
  const std::string image32 = ico.substr(ico.size() - SizeofResource(file, icon));
  EXPECT_EQ(0, std::memcmp(LockResource(LoadResource(file, icon)), image32.data(), image32.size()));
  HRSRC bitmap = FindResourceA(file, MAKEINTRESOURCEA(101), MAKEINTRESOURCEA(2));
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(vendorBmp().size() - 14, SizeofResource(file, bitmap));
  FreeLibrary(file);

  run("\"-d" + dest_ + "\"");
  d = startDialog();
  ASSERT_TRUE(d);
  Sleep(500);
  gui::screenshot(d, screenshotPath("start_dialog_vendor_art"));
  EXPECT_EQ(RGB(0xE0, 0x60, 0x10), controlColour(d, kPicture, 0));
  EXPECT_NE(plain, controlColour(d, kPicture, 0));
  gui::press(d, kInstall);
  EXPECT_EQ(exitCode(), 0);
  EXPECT_EQ(readText(dest_ + "\\src\\one.txt"), "one");
}

}  // namespace
