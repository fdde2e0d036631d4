// The Windows module running an installation script under Wine: shell
// links, the Setup program, deletions, the license dialog, the destination
// rules with the saved folder, and temporary mode. Results are read from
// the prefix (link files, the registry, files the programs leave), not from
// the module's word.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/gui_driver.h"

namespace {

constexpr DWORD kWait = 60000;  // a new Wine prefix is slow to show the first windows
constexpr int kInstall = 1, kCancel = 2, kDestination = 101;

std::string windowsPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  std::string out = "Z:" + path;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

std::string modulePath() { return windowsPath(VYLSFX_PATH); }

std::string screenshotPath(const std::string& name) {
  std::string module = modulePath();
  std::string dir = module.substr(0, module.find_last_of('\\')) + "\\screenshots";
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir + "\\" + name + ".png";
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void deleteTree(const std::string& path) {
  std::string from = path + std::string(1, '\0');
  SHFILEOPSTRUCTA op = {};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
  SHFileOperationA(&op);
}

std::string specialFolder(int id) {
  char path[MAX_PATH] = "";
  SHGetSpecialFolderPathA(nullptr, path, id, FALSE);
  return path;
}

std::string registryText(HKEY root, const char* key, const char* name) {
  char value[1024] = "";
  DWORD size = sizeof value - 1;
  HKEY k;
  if (RegOpenKeyExA(root, key, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return "<no key>";
  LONG r = RegQueryValueExA(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(k);
  return r == ERROR_SUCCESS ? std::string(value) : "<no value>";
}

// The strings of a REG_MULTI_SZ value (empty ones kept, in order).
std::vector<std::string> registryStrings(HKEY root, const char* key, const char* name) {
  std::vector<std::string> out;
  HKEY k;
  if (RegOpenKeyExA(root, key, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return out;
  DWORD size = 0;
  if (RegQueryValueExA(k, name, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS && size) {
    std::vector<char> data(size + 2, 0);
    if (RegQueryValueExA(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &size) ==
        ERROR_SUCCESS) {
      // The list ends with an empty string after its last pair.
      size_t end = size && data[size - 1] == 0 ? size - 1 : size;
      for (size_t at = 0; at < end;) {
        std::string one(data.data() + at);
        at += one.size() + 1;
        out.push_back(one);
      }
    }
  }
  RegCloseKey(k);
  return out;
}

constexpr const char* kSessionManager = "System\\CurrentControlSet\\Control\\Session Manager";
constexpr const char* kPendingRenames = "PendingFileRenameOperations";

// Removes the pair (file, "") from the restart list, so the prefix's next
// start does not act on a test's leftovers.
void forgetPendingDelete(const std::string& ntPath) {
  std::vector<std::string> pairs = registryStrings(HKEY_LOCAL_MACHINE, kSessionManager, kPendingRenames);
  std::string kept;
  bool found = false;
  for (size_t i = 0; i < pairs.size(); i += 2) {
    const std::string second = i + 1 < pairs.size() ? pairs[i + 1] : "";
    if (pairs[i] == ntPath && second.empty()) {
      found = true;
      continue;
    }
    kept += pairs[i] + '\0' + second + '\0';
  }
  if (!found) return;
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS) return;
  if (kept.empty()) {
    RegDeleteValueA(k, kPendingRenames);
  } else {
    kept += '\0';
    RegSetValueExA(k, kPendingRenames, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(kept.data()),
                   DWORD(kept.size()));
  }
  RegCloseKey(k);
}

struct LinkInfo {
  std::string path, description, arguments, icon, folder;
};

// What a link file says, read back through the shell link object.
bool readLink(const std::string& file, LinkInfo* out) {
  IShellLinkA* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                              reinterpret_cast<void**>(&link))))
    return false;
  IPersistFile* persist = nullptr;
  bool ok = false;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
    std::wstring wide(file.begin(), file.end());
    if (SUCCEEDED(persist->Load(wide.c_str(), STGM_READ))) {
      char text[MAX_PATH];
      int icon = 0;
      link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH);
      out->path = text;
      link->GetDescription(text, MAX_PATH);
      out->description = text;
      link->GetArguments(text, MAX_PATH);
      out->arguments = text;
      link->GetIconLocation(text, MAX_PATH, &icon);
      out->icon = text;
      link->GetWorkingDirectory(text, MAX_PATH);
      out->folder = text;
      ok = true;
    }
    persist->Release();
  }
  link->Release();
  return ok;
}

class ScriptModule : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { CoInitialize(nullptr); }

  void SetUp() override {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = std::string(temp) + "vylscript_" + info->name() + "_" + std::to_string(GetCurrentProcessId());
    deleteTree(root_);  // left by an earlier run of the same process number
    CreateDirectoryA(root_.c_str(), nullptr);
    CreateDirectoryA((root_ + "\\src").c_str(), nullptr);
    dest_ = root_ + "\\dest";
    installer_ = root_ + "\\setup.exe";
    marker_ = root_ + "\\marker.txt";
    // The Setup program: records its arguments and its folder.
    writeText(root_ + "\\src\\setup.bat", "@echo %*#%CD%> \"%VYL_MARKER%\"\r\n");
    writeText(root_ + "\\src\\readme.txt", "read me\r\n");
    SetEnvironmentVariableA("VYL_MARKER", marker_.c_str());
  }

  void TearDown() override {
    gui::kill(process_);
    deleteTree(root_);
  }

  void pack(const std::string& script, const std::string& switches = "-m0") {
    writeText(root_ + "\\script.txt", script);
    gui::Process p;
    ASSERT_TRUE(gui::start("\"" + windowsPath(VYLPACK_PATH) + "\" a " + switches +
                               " --overwrite -z script.txt --sfx \"" + modulePath() + "\" setup.exe src",
                           root_, &p));
    ASSERT_EQ(0, gui::waitExit(p, 60000));
  }

  void run(const std::string& switches) {
    ASSERT_TRUE(gui::start("\"" + installer_ + "\" " + switches, root_, &process_));
  }

  // The program's record once it is complete (the program may still hold
  // the file open when it first appears).
  std::string waitMarker() {
    std::string text;
    for (int i = 0; i < 200; i++) {
      text = readText(marker_);
      if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) break;
      Sleep(50);
    }
    return text;
  }

  std::string root_, dest_, installer_, marker_;
  gui::Process process_;
};

TEST_F(ScriptModule, SilentScriptDeletesMakesLinksAndRunsSetup) {
  std::string programs = specialFolder(CSIDL_PROGRAMS);
  ASSERT_FALSE(programs.empty());
  std::string links = programs + "\\VylScriptTest";
  deleteTree(links);
  pack("Delete=src\\old*\r\n"
       "Delete=..\\outside.txt\r\n"
       "Delete=..\\*\r\n"
       "Shortcut=P,src\\readme.txt,VylScriptTest,The readme\r\n"
       "Shortcut=p,\"src\\setup.bat\" one two,VylScriptTest\\Tools,Runs it,Run Setup.LNK,src\\readme.txt\r\n"
       "Shortcut=P,src\\readme.txt,..\\..\\VylEscaped,Out\r\n"
       "Setup=src\\setup.bat hello\r\n");
  CreateDirectoryA(dest_.c_str(), nullptr);
  CreateDirectoryA((dest_ + "\\src").c_str(), nullptr);
  CreateDirectoryA((dest_ + "\\src\\oldfolder").c_str(), nullptr);
  writeText(dest_ + "\\src\\old.txt", "old");
  writeText(dest_ + "\\src\\oldfolder\\x.txt", "old");
  writeText(root_ + "\\outside.txt", "mine");

  run("-s1 \"-d" + dest_ + "\"");
  ASSERT_EQ(0, gui::waitExit(process_, 60000));
  EXPECT_EQ("read me\r\n", readText(dest_ + "\\src\\readme.txt"));
  EXPECT_FALSE(exists(dest_ + "\\src\\old.txt"));
  EXPECT_FALSE(exists(dest_ + "\\src\\oldfolder"));
  EXPECT_EQ("mine", readText(root_ + "\\outside.txt"));
  EXPECT_TRUE(exists(installer_));

  LinkInfo info;
  ASSERT_TRUE(readLink(links + "\\readme.txt.lnk", &info));
  EXPECT_EQ(dest_ + "\\src\\readme.txt", info.path);
  EXPECT_EQ("The readme", info.description);
  EXPECT_EQ(dest_ + "\\src", info.folder);
  ASSERT_TRUE(readLink(links + "\\Tools\\Run Setup.LNK", &info));
  EXPECT_EQ(dest_ + "\\src\\setup.bat", info.path);
  EXPECT_EQ("one two", info.arguments);  // the field splitter took the quotes
  EXPECT_EQ("src\\readme.txt", info.icon);
  EXPECT_FALSE(exists(links + "\\Tools\\Run Setup.LNK.lnk"));
  EXPECT_FALSE(exists(programs + "\\..\\..\\VylEscaped"));

  EXPECT_EQ("hello#" + dest_ + "\r\n", waitMarker());
  deleteTree(links);
}

TEST_F(ScriptModule, PresetupIsWaitedForBeforeDeleteAndSpReplacesParameters) {
  // A program already there before the extraction: next to the destination.
  writeText(root_ + "\\pre.bat", "@echo x>pre.tmp\r\n@echo y>pre.log\r\n");
  pack("Presetup=..\\pre.bat\r\n"
       "Presetup=%ComSpec% /c echo x>cs.tmp&echo y>cs.log\r\n"
       "Presetup=missing-program /x\r\n"
       "Delete=*.tmp\r\n"
       "Setup=src\\setup.bat from-script\r\n");
  run("-s1 \"-d" + dest_ + "\"");
  ASSERT_EQ(0, gui::waitExit(process_, 60000));
  // Each Presetup ran in the destination, and had ended before Delete.
  EXPECT_TRUE(exists(dest_ + "\\pre.log"));
  EXPECT_FALSE(exists(dest_ + "\\pre.tmp"));
  EXPECT_TRUE(exists(dest_ + "\\cs.log"));
  EXPECT_FALSE(exists(dest_ + "\\cs.tmp"));
  EXPECT_EQ("from-script#" + dest_ + "\r\n", waitMarker());

  DeleteFileA(marker_.c_str());
  pack("Setup=src\\setup.bat from-script\r\n");
  run("-s1 \"-sp--from-command-line\" \"-d" + dest_ + "2\"");
  ASSERT_EQ(0, gui::waitExit(process_, 60000));
  EXPECT_EQ("--from-command-line#" + dest_ + "2\r\n", waitMarker());
}

TEST_F(ScriptModule, LicensePathAndSavedFolderInTheDialogs) {
  pack("Title=Script Demo\r\n"
       "License=Terms of use\r\n{\r\nYou agree to the terms.\r\n}\r\n"
       "Path=VylScriptApp\r\n"
       "SavePath\r\n"
       "Setup=src\\setup.bat %sfxname%\r\n");
  std::string programFiles = registryText(HKEY_LOCAL_MACHINE,
                                          "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir");
  std::string defaultPath = programFiles + "\\VylScriptApp";
  std::string valueName = defaultPath;
  for (char& c : valueName)
    if (c == ':' || c == '\\' || c == '/') c = '%';

  // A folder saved by an earlier run of this test would be proposed instead.
  HKEY saved;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vylant SFX", 0, KEY_SET_VALUE, &saved) ==
      ERROR_SUCCESS) {
    RegDeleteValueA(saved, valueName.c_str());
    RegCloseKey(saved);
  }

  // Declined: nothing happens.
  run("");
  HWND license = gui::waitWindow(process_, "Terms of use", nullptr, kWait);
  ASSERT_TRUE(license);
  gui::screenshot(license, screenshotPath("script_license"));
  EXPECT_NE(std::string::npos, gui::controlText(license, 101).find("You agree to the terms."));
  gui::press(license, kCancel);
  EXPECT_EQ(255, gui::waitExit(process_, kWait));

  run("");
  license = gui::waitWindow(process_, "Terms of use", nullptr, kWait);
  ASSERT_TRUE(license);
  gui::press(license, kInstall);
  HWND d = gui::waitWindow(process_, "Script Demo", "#32770", kWait);
  ASSERT_TRUE(d);
  EXPECT_EQ(defaultPath, gui::controlText(d, kDestination));
  gui::screenshot(d, screenshotPath("script_start_dialog"));
  gui::setControlText(d, kDestination, dest_);
  gui::press(d, kInstall);
  ASSERT_EQ(0, gui::waitExit(process_, 60000));
  EXPECT_EQ("read me\r\n", readText(dest_ + "\\src\\readme.txt"));
  EXPECT_EQ(dest_, registryText(HKEY_CURRENT_USER, "Software\\Vylant SFX", valueName.c_str()));
  // The value reached the program with the module's own path in it.
  EXPECT_EQ(installer_ + "#" + dest_ + "\r\n", waitMarker());

  // The next run proposes the saved folder.
  run("");
  license = gui::waitWindow(process_, "Terms of use", nullptr, kWait);
  ASSERT_TRUE(license);
  gui::press(license, kInstall);
  d = gui::waitWindow(process_, "Script Demo", "#32770", kWait);
  ASSERT_TRUE(d);
  EXPECT_EQ(dest_, gui::controlText(d, kDestination));
  gui::press(d, kCancel);
  EXPECT_EQ(255, gui::waitExit(process_, kWait));

  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vylant SFX", 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
    RegDeleteValueA(key, valueName.c_str());
    RegCloseKey(key);
  }
}

TEST_F(ScriptModule, TempModeAsksRunsSetupThereAndRemovesTheFolder) {
  pack("TempMode=Unpack to a temporary folder?,Temp Setup\r\nSetup=src\\setup.bat temp\r\n");
  run("");
  HWND question = gui::waitWindow(process_, "Temp Setup", nullptr, kWait);
  ASSERT_TRUE(question);
  gui::screenshot(question, screenshotPath("script_temp_question"));
  EXPECT_EQ("Unpack to a temporary folder?", gui::messageBoxText(question));
  gui::press(question, IDNO);
  EXPECT_EQ(255, gui::waitExit(process_, kWait));
  EXPECT_FALSE(exists(marker_));

  run("");
  question = gui::waitWindow(process_, "Temp Setup", nullptr, kWait);
  ASSERT_TRUE(question);
  gui::press(question, IDYES);
  ASSERT_EQ(0, gui::waitExit(process_, 60000));
  // Waited for in temporary mode: the record is there when the module ends,
  // and the folder it ran in is gone.
  std::string record = readText(marker_);
  size_t bar = record.find('#');
  ASSERT_NE(std::string::npos, bar) << record;
  EXPECT_EQ("temp", record.substr(0, bar));
  std::string folder = record.substr(bar + 1, record.size() - bar - 3);
  EXPECT_NE(std::string::npos, folder.find("\\VylSFX")) << folder;
  EXPECT_FALSE(exists(folder)) << folder;
}

TEST_F(ScriptModule, SetupNotStartedAfterAnErrorOrACancel) {
  // The program lies outside the archive, so only the run's outcome keeps
  // it from starting.
  writeText(root_ + "\\setup.bat", "@echo %*#%CD%> \"%VYL_MARKER%\"\r\n");
  struct Case {
    const char* what;
    const char* switches;
    bool damage;           // one byte of readme.txt's data changed
    bool cancelPassword;   // the password question answered Cancel
    int exitCode;
    bool setupRuns;
  } cases[] = {
      {"intact (the control)", "-m0", false, false, 0, true},
      {"damaged file", "-m0", true, false, 3, false},
      {"password question cancelled", "-m0 -psecret", false, true, 255, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    deleteTree(dest_);
    DeleteFileA(marker_.c_str());
    pack("Setup=..\\setup.bat after\r\n", c.switches);
    if (c.damage) {
      std::string bytes = readText(installer_);
      size_t at = bytes.rfind("read me\r\n");
      ASSERT_NE(std::string::npos, at);
      bytes[at] = 'R';
      writeText(installer_, bytes);
    }
    run("-s1 \"-d" + dest_ + "\"");
    if (c.cancelPassword) {
      HWND ask = gui::waitWindow(process_, "Enter password", nullptr, kWait);
      ASSERT_TRUE(ask);
      gui::press(ask, IDCANCEL);
    }
    if (c.damage) {
      // The summary of the errors, then the dialog waits for Close.
      HWND box = gui::waitWindow(process_, "Error", nullptr, kWait);
      ASSERT_TRUE(box);
      gui::press(box, IDOK);
      ASSERT_TRUE(gui::waitGone(box, kWait));
      HWND d = gui::waitWindow(process_, nullptr, "#32770", kWait);
      ASSERT_TRUE(d);
      ASSERT_TRUE(gui::waitControlText(d, kInstall, "Close", kWait));
      gui::press(d, kInstall);
    }
    ASSERT_EQ(c.exitCode, gui::waitExit(process_, 60000));
    if (c.setupRuns) {
      EXPECT_EQ("after#" + dest_ + "\r\n", waitMarker());
    } else {
      // A started program would have written its record well within this.
      Sleep(3000);
      EXPECT_FALSE(exists(marker_)) << readText(marker_);
    }
  }
}

TEST_F(ScriptModule, ShortcutsInEverySpecialFolder) {
  struct Case {
    const char* letter;
    int folder;
  } cases[] = {
      {"D", CSIDL_DESKTOPDIRECTORY}, {"P", CSIDL_PROGRAMS}, {"s", CSIDL_STARTMENU},
      {"T", CSIDL_STARTUP},          {"", CSIDL_DESKTOPDIRECTORY}, {"X", CSIDL_DESKTOPDIRECTORY},
  };
  std::string script;
  for (const Case& c : cases) {
    std::string tag = std::string("VylLinks_") + (c.letter[0] ? c.letter : "none");
    deleteTree(specialFolder(c.folder) + "\\" + tag);
    // Doubled quotes give quotes in the field: a quoted source followed by
    // its arguments. Quotes around the description keep its comma.
    script += std::string("Shortcut=") + c.letter + ",\"\"src\\setup.bat\"\" -x \"\"two words\"\"," + tag +
              "\\Sub,\"Link, in " + tag + "\",Run it,src\\readme.txt\r\n";
  }
  // Only the where and the source: named after the source, on the desktop.
  std::string desktop = specialFolder(CSIDL_DESKTOPDIRECTORY);
  ASSERT_FALSE(desktop.empty());
  DeleteFileA((desktop + "\\readme.txt.lnk").c_str());
  script += "Shortcut=D,src\\readme.txt\r\n";
  pack(script);
  run("-s1 \"-d" + dest_ + "\"");
  ASSERT_EQ(0, gui::waitExit(process_, 60000));

  for (const Case& c : cases) {
    std::string tag = std::string("VylLinks_") + (c.letter[0] ? c.letter : "none");
    SCOPED_TRACE(tag);
    std::string folder = specialFolder(c.folder);
    ASSERT_FALSE(folder.empty());
    LinkInfo info;
    ASSERT_TRUE(readLink(folder + "\\" + tag + "\\Sub\\Run it.lnk", &info));
    EXPECT_EQ(dest_ + "\\src\\setup.bat", info.path);
    EXPECT_EQ(" -x \"two words\"", info.arguments);  // all after the closing quote
    EXPECT_EQ("Link, in " + tag, info.description);
    EXPECT_EQ("src\\readme.txt", info.icon);
    EXPECT_EQ(dest_ + "\\src", info.folder);
    deleteTree(folder + "\\" + tag);
  }
  LinkInfo info;
  ASSERT_TRUE(readLink(desktop + "\\readme.txt.lnk", &info));
  EXPECT_EQ(dest_ + "\\src\\readme.txt", info.path);
  EXPECT_EQ("", info.description);
  EXPECT_EQ("", info.arguments);
  EXPECT_EQ("", info.icon);
  DeleteFileA((desktop + "\\readme.txt.lnk").c_str());
}

TEST_F(ScriptModule, InfSetupIsInstalledWithTheInstallVerb) {
  const char* key = "Software\\VylScriptInfTest";
  RegDeleteKeyA(HKEY_CURRENT_USER, key);
  // Opened with the default verb the file would only be shown; installed,
  // its section writes the value.
  writeText(root_ + "\\src\\app.inf",
            "[Version]\r\nSignature=\"$Windows NT$\"\r\n\r\n"
            "[DefaultInstall]\r\nAddReg=Values\r\n\r\n"
            "[Values]\r\nHKCU,\"Software\\VylScriptInfTest\",\"FromInf\",,\"installed\"\r\n");
  pack("Setup=src\\app.inf\r\n");
  run("-s1 \"-d" + dest_ + "\"");
  ASSERT_EQ(0, gui::waitExit(process_, 60000));
  std::string value;
  for (int i = 0; i < 300; i++) {  // the installation is not waited for
    value = registryText(HKEY_CURRENT_USER, key, "FromInf");
    if (value == "installed") break;
    Sleep(100);
  }
  EXPECT_EQ("installed", value);
  RegDeleteKeyA(HKEY_CURRENT_USER, key);
}

TEST_F(ScriptModule, DeleteMovesAFileInUseAsideForTheNextStart) {
  CreateDirectoryA(dest_.c_str(), nullptr);
  // A program image mapped by another process (as a running program's or a
  // loaded library's is): it cannot be deleted, only renamed. An older
  // leftover takes the first free name.
  const std::string mapped = dest_ + "\\mapped.dll";
  ASSERT_TRUE(CopyFileA(modulePath().c_str(), mapped.c_str(), FALSE));
  const std::string image = readText(mapped);
  writeText(mapped + ".0.tmp", "older");
  HANDLE mappedFile = CreateFileA(mapped.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, mappedFile);
  HANDLE mapping = CreateFileMappingA(mappedFile, nullptr, PAGE_READONLY | SEC_IMAGE, 0, 0, nullptr);
  ASSERT_TRUE(mapping);
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  ASSERT_TRUE(view);
  // Open without delete sharing: it can be neither deleted nor renamed and
  // stays; the files after it are still deleted.
  writeText(dest_ + "\\a.log", "a");
  writeText(dest_ + "\\held.log", "held");
  writeText(dest_ + "\\z.log", "z");
  HANDLE held = CreateFileA((dest_ + "\\held.log").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);

  pack("Delete=mapped.dll\r\nDelete=*.log\r\n");
  run("-s1 \"-d" + dest_ + "\"");
  const int code = gui::waitExit(process_, 60000);
  CloseHandle(held);
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  CloseHandle(mappedFile);
  ASSERT_EQ(0, code);

  EXPECT_FALSE(exists(mapped));
  EXPECT_TRUE(readText(mapped + ".1.tmp") == image);
  EXPECT_EQ("older", readText(mapped + ".0.tmp"));
  EXPECT_EQ("held", readText(dest_ + "\\held.log"));
  EXPECT_FALSE(exists(dest_ + "\\held.log.0.tmp"));
  EXPECT_FALSE(exists(dest_ + "\\a.log"));
  EXPECT_FALSE(exists(dest_ + "\\z.log"));
  EXPECT_EQ("read me\r\n", readText(dest_ + "\\src\\readme.txt"));

  // Registered for deletion at the next start: the moved name, then an
  // empty target.
  const std::string ntPath = "\\??\\" + mapped + ".1.tmp";
  std::vector<std::string> pairs = registryStrings(HKEY_LOCAL_MACHINE, kSessionManager, kPendingRenames);
  bool registered = false;
  for (size_t i = 0; i + 1 < pairs.size(); i += 2)
    if (pairs[i] == ntPath && pairs[i + 1].empty()) registered = true;
  std::string listed;
  for (const std::string& one : pairs) listed += "[" + one + "]";
  EXPECT_TRUE(registered) << listed;
  EXPECT_EQ(std::string::npos, listed.find("held.log")) << listed;
  forgetPendingDelete(ntPath);
}

}  // namespace
