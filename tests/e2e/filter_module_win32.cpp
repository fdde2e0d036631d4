// Filtered installers made by vylpack, run by the Windows module under Wine:
// executable code, a record table, 24-bit bitmaps and WAV files, each
// filtered by the maker and restored by the module byte for byte.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_files_win32.h"
#include "e2e/gui_driver.h"
#include "unit/pack/media_samples.h"

namespace {

using e2e::readBytes;
using e2e::windowsPath;
using e2e::writeBytes;

// Builds a folder in the Wine temp folder whose src holds five sample files. pack runs vylpack
// there to turn src into an installer. installAndCompare runs that installer silently into
// out_<name> and checks every file in files_.
class FilterModule : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    root_ = std::string(temp) + "vylfilter_" + std::to_string(GetCurrentProcessId());
    removeRoot();  // Wine reuses process ids: a run that died may have left this folder
    CreateDirectoryA(root_.c_str(), nullptr);
    CreateDirectoryA((root_ + "\\src").c_str(), nullptr);
    add("module.exe", readBytes(VYLSFX_PATH));
    std::vector<uint8_t> table;
    for (uint32_t r = 0; r < 30000; r++) {
      const uint32_t fields[3] = {r * 5, 7000000 + r * 3, 0x200 + (r & 3)};
      table.insert(table.end(), reinterpret_cast<const uint8_t*>(fields),
                   reinterpret_cast<const uint8_t*>(fields) + sizeof fields);
    }
    add("table.bin", table);
    add("wide.bmp", makeBitmap(800, 200));
    add("odd.bmp", makeBitmap(67, -90));
    add("stereo.wav", makeWave(2, 16, 120000));
    add("mono.wav", makeWave(1, 8, 30000));
  }
  void TearDown() override {
    // process_ is handed to gui::kill before the folder is deleted.
    gui::kill(process_);
    removeRoot();
  }
  void removeRoot() {
    // SHFileOperationA needs pFrom ended by two nulls: the explicit '\0' plus the one from c_str.
    std::string from = root_ + std::string(1, '\0');
    SHFILEOPSTRUCTA op = {};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    // These flags keep dialogs from appearing; the result is ignored, for example when the folder
    // does not exist yet.
    op.fFlags = FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
    SHFileOperationA(&op);
  }

  void add(const std::string& name, const std::vector<uint8_t>& bytes) {
    writeBytes(root_ + "\\src\\" + name, bytes);
    // Names are relative to src and are checked under dest\src by installAndCompare.
    files_.push_back(name);
  }
  void pack(const std::string& switches, const std::string& name) {
    gui::Process p;
    // VYLPACK_PATH and VYLSFX_PATH are Linux paths reached through Z:. The installer name and src
    // resolve against root_ as the working folder.
    ASSERT_TRUE(gui::start("\"" + windowsPath(VYLPACK_PATH) + "\" a " + switches + " --sfx \"" +
                               windowsPath(VYLSFX_PATH) + "\" " + name + " src",
                           root_, &p));
    ASSERT_EQ(gui::waitExit(p, 120000), 0);
  }
  void installAndCompare(const std::string& setup) {
    const std::string dest = root_ + "\\out_" + setup;
    // root_ already comes from GetTempPathA as a Windows path. The destination folder is not
    // created here.
    ASSERT_TRUE(gui::start("\"" + root_ + "\\" + setup + "\" -s1 \"-d" + dest + "\"", root_, &process_));
    EXPECT_EQ(gui::waitExit(process_, 120000), 0) << setup;
    for (const std::string& f : files_) {
      // readBytes gives an empty vector for a missing file, so a file that was not extracted fails
      // the comparison.
      EXPECT_TRUE(readBytes(dest + "\\src\\" + f) == readBytes(root_ + "\\src\\" + f)) << setup << ": " << f;
    }
  }
  // A missing installer has size 0.
  long long sizeOf(const std::string& name) { return (long long)readBytes(root_ + "\\" + name).size(); }

  std::string root_;
  std::vector<std::string> files_;
  gui::Process process_;
};

TEST_F(FilterModule, FilteredInstallersExtractEveryByte) {
  pack("-m3", "filtered.exe");
  pack("-m3 -f-", "plain.exe");
  installAndCompare("filtered.exe");
  // Both installers use -m3 and differ only in the filters being turned off with -f-.
  EXPECT_LT(sizeOf("filtered.exe"), sizeOf("plain.exe"));
  // Solid, PPMd's level choosing per file, and forced filters.
  pack("-m5 -s", "solid.exe");
  installAndCompare("solid.exe");
  pack("-m2 -frgb:31", "rgb.exe");
  installAndCompare("rgb.exe");
  pack("-m3 -faudio:4", "audio.exe");
  installAndCompare("audio.exe");
}

}  // namespace
