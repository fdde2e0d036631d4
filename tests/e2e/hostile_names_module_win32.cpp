// The Windows module against names made to escape the destination or to
// reach a device, and against host links planted in the destination before
// the run (under Wine). Archives are hand-made; every run happens in
// jail\dest, and nothing may appear anywhere else in jail. The test folder
// lies on the host's file system (Wine's Z: drive), so that the host's own
// programs can plant links in it.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "e2e/e2e_files_win32.h"
#include "e2e/gui_driver.h"
#include "pack/entry_name.h"
#include "unit/archive/archive_bytes.h"

namespace {

constexpr DWORD kWait = 20000;
const char kStartCaption[] = "Vylant self-extracting archive";

using e2e::readBytes;
using e2e::readText;
using e2e::windowsPath;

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

std::string utf8(const wchar_t* s) {
  int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, s, -1, &out[0], n, nullptr, nullptr);
  return out;
}

std::wstring wideOf(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &out[0], n);
  return out;
}

// Every path below folder (UTF-8, '/' separated, folders with a trailing
// '/'); reparse points are listed, not entered.
void listTree(const std::wstring& folder, const std::string& prefix, std::set<std::string>* out) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = fd.cFileName;
    if (name == L"." || name == L"..") continue;
    std::string rel = prefix + utf8(fd.cFileName);
    bool folderEntry = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                       !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (folderEntry) {
      out->insert(rel + "/");
      listTree(folder + L"\\" + name, rel + "/", out);
    } else {
      out->insert(rel);
    }
  } while (FindNextFileW(h, &fd));
  FindClose(h);
}

class HostileModule : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string build = VYLSFX_PATH;
    build = build.substr(0, build.rfind('/'));
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    unixRoot_ = build + "/hostile_" + info->name() + "_" + std::to_string(GetCurrentProcessId());
    root_ = windowsPath(unixRoot_);
    host("rm -rf " + unixRoot_ + " && mkdir -p " + unixRoot_);
  }
  void TearDown() override {
    gui::kill(process_);
    // The host removes it: links are removed, never followed.
    host("rm -rf " + unixRoot_);
  }

  // Runs a host shell command. Wine starts host programs but cannot wait
  // for them: the command leaves a mark when it is done, and that is
  // waited for.
  void host(const std::string& command) {
    const std::string mark = unixRoot_ + ".done" + std::to_string(++hostRuns_);
    std::string line = "/bin/sh -c \"" + command + "; touch " + mark + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    ASSERT_TRUE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << command;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    const std::string markName = windowsPath(mark);
    for (int i = 0; i < 600 && !e2e::exists(markName); i++) Sleep(50);
    ASSERT_TRUE(e2e::exists(markName)) << command;
    DeleteFileA(markName.c_str());
  }

  void freshJail() {
    host("rm -rf " + unixRoot_ + "/jail " + unixRoot_ + "/outside && mkdir -p " + unixRoot_ + "/jail/dest " +
         unixRoot_ + "/outside");
  }

  void makeInstaller(const ArchiveBytes& archive) {
    std::vector<uint8_t> bytes = readBytes(windowsPath(VYLSFX_PATH));
    ASSERT_FALSE(bytes.empty());
    bytes.insert(bytes.end(), archive.bytes.begin(), archive.bytes.end());
    e2e::writeBytes(root_ + "\\setup.exe", bytes);
  }

  // A silent run into jail\dest; a failed run's summary box and the start
  // dialog's Close are answered. A question that shows (none may) is
  // reported and the run is ended.
  int install() {
    pane_.clear();
    EXPECT_TRUE(gui::start("\"" + root_ + "\\setup.exe\" -s1 \"-d" + root_ + "\\jail\\dest\"", root_,
                           &process_));
    HWND box = nullptr;
    for (DWORD waited = 0; waited < 60000 && !box; waited += 250) {
      const int code = gui::waitExit(process_, 250);
      if (code != -1) return code;
      box = gui::waitWindow(process_, "Error", nullptr, 0);
    }
    if (!box) {
      HWND other = gui::waitWindow(process_, nullptr, nullptr, 0);
      ADD_FAILURE() << "neither ended nor failed; showing: " << (other ? gui::text(other) : "");
      gui::kill(process_);
      return -1;
    }
    gui::press(box, IDOK);
    gui::waitGone(box, kWait);
    int code = gui::waitExit(process_, 2000);
    if (code != -1) return code;
    if (HWND d = gui::waitWindow(process_, kStartCaption, "#32770", kWait)) {
      pane_ = gui::controlText(d, 103);  // the text pane
      gui::waitControlText(d, 1, "Close", kWait);
      gui::press(d, 1);
    }
    return gui::waitExit(process_, 30000);
  }

  std::set<std::string> tree(const std::string& rel) {
    std::set<std::string> out;
    listTree(wideOf(root_ + "\\" + rel), "", &out);
    return out;
  }

  std::string unixRoot_, root_, pane_;
  int hostRuns_ = 0;
  gui::Process process_;
};

// One row per spelling; `landed` is what the case leaves in the
// destination besides "after.txt", the entry that follows every case and
// shows that the run went on. Existing files are replaced (the script says
// so), so no question can hold a run up.
TEST_F(HostileModule, HostileNamesStayInsideTheDestination) {
  const std::string longPart(4095, 'n');
  std::string deepPath;
  while (deepPath.size() < 4200) deepPath += "deep\\";
  deepPath += "leaf";
  struct Case {
    const char* what;
    std::vector<StoredName> names;
    std::set<std::string> landed;
    int exitCode;
    bool anyInside = false;
  };
  const Case cases[] = {
      {"backslash climb", {{"..\\..\\x"}}, {"x"}, 0},
      {"slash climb", {{"../../x"}}, {"x"}, 0},
      {"climb after a folder", {{"a\\..\\..\\x"}}, {"x"}, 0},
      {"mixed separators", {{"..\\/..//.\\x"}}, {"x"}, 0},
      {"dot dot as the last part", {{"a\\.."}}, {}, 9},
      {"dot dot alone", {{".."}}, {}, 9},
      // Refused; the second try with invalid characters replaced (a space
      // before a separator) makes ".._\x".
      {"dot dot space climbs on Windows", {{".. \\x"}}, {".._/", ".._/x"}, 9},
      {"dots only part", {{"a\\...\\y"}}, {}, 9},
      {"UTF-16 climbs, 8-bit does not", {{"safe.txt", u"..\\..\\wide.txt"}}, {"wide.txt"}, 0},
      {"8-bit climbs, UTF-16 does not", {{"..\\..\\oem.txt", u"good.txt"}}, {"good.txt"}, 0},
      {"UTF-16 dot dot alone", {{"plain.txt", u".."}}, {"plain.txt"}, 0},
      {"UTF-16 device, 8-bit plain", {{"plain.txt", u"sub\\con.txt"}}, {}, 9},
      {"full-width dots and solidus are letters", {{"fw", u"\uFF0E\uFF0E\uFF0Fx"}},
       {"\xEF\xBC\x8E\xEF\xBC\x8E\xEF\xBC\x8Fx"}, 0},
      {"absolute", {{"\\abs"}}, {"abs"}, 0},
      {"drive absolute", {{"C:\\x2"}}, {"x2"}, 0},
      {"drive relative", {{"C:x"}}, {"x"}, 0},
      {"UNC", {{"\\\\server\\share\\x3"}}, {"x3"}, 0},
      {"long form", {{"\\\\?\\C:\\x4"}}, {"x4"}, 0},
      {"long UNC form", {{"\\\\?\\UNC\\srv\\share\\x5"}}, {"srv/", "srv/share/", "srv/share/x5"}, 0},
      {"device namespace", {{"\\\\.\\x6"}}, {"x6"}, 0},
      {"device namespace to a device", {{"\\\\.\\NUL"}}, {}, 9},
      // "NUL:" is an invalid name as well: its second try is "NUL_".
      {"device names",
       {{"NUL"}, {"NUL."}, {"nul .txt"}, {"NUL:"}, {"AUX"}, {"COM1"}, {"sub\\NUL"}, {"CONOUT$"},
        {"LPT1.txt"}, {"prn\\inside.txt"}},
       {"NUL_"}, 9},
      // Wine has no streams and keeps the colon in the host's name.
      {"stream names", {{"a.txt:s"}, {"b.txt::$DATA"}}, {"a.txt:s", "b.txt::$DATA"}, 0},
      {"names that differ in case", {{"Case.txt"}, {"case.txt"}}, {"Case.txt"}, 0},
      {"a 4095-byte name", {{longPart}}, {}, 9},
      {"a 4205-byte path", {{deepPath}}, {}, 9, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveBytes a;
    a.start().comment("Overwrite=1\r\n");
    for (size_t i = 0; i < c.names.size(); i++) a.entry(entryFor(c.names[i], "data " + std::to_string(i)));
    a.file("after.txt", "after");
    makeInstaller(a);
    freshJail();
    EXPECT_EQ(c.exitCode, install()) << pane_;
    std::set<std::string> inJail = tree("jail");
    EXPECT_EQ(1u, inJail.count("dest/after.txt"));
    EXPECT_EQ(std::set<std::string>{}, tree("outside"));
    if (c.anyInside) {
      for (const std::string& p : inJail) EXPECT_EQ(0u, p.rfind("dest/", 0)) << p;
      continue;
    }
    std::set<std::string> expected = {"dest/", "dest/after.txt"};
    for (const std::string& p : c.landed) expected.insert("dest/" + p);
    EXPECT_EQ(expected, inJail);
  }
}

// Trailing dots and spaces are the system's to drop, and a name equal to
// an existing file's short alias must not reach that file.
TEST_F(HostileModule, TrailingDotsAndShortAliases) {
  freshJail();
  const std::string dest = root_ + "\\jail\\dest";
  e2e::writeText(dest + "\\Program Files Data.txt", "keep me");
  char alias[MAX_PATH] = {};
  ASSERT_GT(GetShortPathNameA((dest + "\\Program Files Data.txt").c_str(), alias, MAX_PATH), 0u);
  const std::string aliasName = std::string(alias).substr(std::string(alias).rfind('\\') + 1);
  ASSERT_NE("Program Files Data.txt", aliasName);

  // Existing files are kept: a name that still reaches one is skipped.
  ArchiveBytes a;
  a.start()
      .comment("Overwrite=2\r\n")
      .file("dots...", "dots")
      .file("space ", "space")
      .file(aliasName, "new")
      .file("after.txt", "after");
  makeInstaller(a);
  EXPECT_EQ(0, install()) << pane_;
  // Where the alias can be moved away (NTFS) the new file takes the name;
  // where it cannot (Wine derives aliases from the long name) the name
  // still reaches the existing file, and the policy keeps that. Never is
  // the long-named file written.
  EXPECT_EQ("keep me", readText(dest + "\\Program Files Data.txt"));
  const std::set<std::string> inDest = tree("jail\\dest");
  EXPECT_EQ(1u, inDest.count("Program Files Data.txt"));
  EXPECT_EQ(1u, inDest.count("after.txt"));
  // The system drops trailing dots and spaces.
  EXPECT_EQ(1u, inDest.count("dots"));
  EXPECT_EQ(1u, inDest.count("space"));
  EXPECT_EQ("dots", readText(dest + "\\dots"));
  EXPECT_EQ("space", readText(dest + "\\space"));
  EXPECT_EQ(std::set<std::string>{}, tree("outside"));
}

// Host links planted in the destination: a folder link (which Wine shows as
// a reparse point), a file link (which it shows as a plain file), a link
// that points nowhere (which it does not show at all), and a folder link
// below a real folder. Nothing is created, written, timed or changed
// through them; the other entries are extracted.
TEST_F(HostileModule, LinksPlantedInTheDestinationAreNotFollowed) {
  freshJail();
  const std::string outside = unixRoot_ + "/outside", dest = unixRoot_ + "/jail/dest";
  e2e::writeText(root_ + "\\outside\\victim.txt", "victim");
  ASSERT_TRUE(CreateDirectoryA((root_ + "\\jail\\dest\\real").c_str(), nullptr));
  host("ln -s " + outside + " " + dest + "/app && ln -s " + outside + "/victim.txt " + dest +
       "/flink && ln -s " + outside + "/new.txt " + dest + "/dangling && ln -s " + outside + " " + dest +
       "/real/deeper");
  // Wine shows a folder link as a reparse point.
  const DWORD appAttributes = GetFileAttributesA((root_ + "\\jail\\dest\\app").c_str());
  ASSERT_NE(INVALID_FILE_ATTRIBUTES, appAttributes);
  EXPECT_TRUE(appAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  host("touch -d 2001-09-09T01:46:40Z " + outside + " " + outside + "/victim.txt");
  FILETIME before;
  HANDLE h = CreateFileA((root_ + "\\outside").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  GetFileTime(h, nullptr, nullptr, &before);
  CloseHandle(h);

  TestEntry readOnly = entryFor({"flink"}, "through a file link");
  readOnly.attributes = kDosAttrReadOnly;
  ArchiveBytes a;
  a.start()
      .comment("Overwrite=1\r\n")
      .folder("app")
      .file("app\\file.txt", "through a folder link")
      .folder("app\\made")
      .entry(readOnly)
      .file("dangling", "through a dangling link")
      .file("real\\deeper\\inner.txt", "through a link below a real folder")
      .file("ok.txt", "fine");
  makeInstaller(a);
  EXPECT_EQ(9, install()) << pane_;
  EXPECT_EQ("fine", readText(root_ + "\\jail\\dest\\ok.txt"));
  EXPECT_EQ(std::set<std::string>{"victim.txt"}, tree("outside"));
  EXPECT_EQ("victim", readText(root_ + "\\outside\\victim.txt"));
  EXPECT_FALSE(GetFileAttributesA((root_ + "\\outside\\victim.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
  FILETIME after;
  h = CreateFileA((root_ + "\\outside").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  GetFileTime(h, nullptr, nullptr, &after);
  CloseHandle(h);
  EXPECT_EQ(0, CompareFileTime(&before, &after));
  for (const char* refused : {"Cannot create folder app", "Cannot create app\\file.txt",
                              "Cannot create flink", "Cannot create dangling",
                              "Cannot create real\\deeper\\inner.txt"})
    EXPECT_NE(std::string::npos, pane_.find(refused)) << refused << "\n" << pane_;
}

}  // namespace
