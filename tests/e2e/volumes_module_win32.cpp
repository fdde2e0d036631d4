// The Windows module on volume sets and NTFS data, under Wine: installers
// split by the maker's writer, the next-volume dialog (another name,
// Cancel), and "STM"/"ACL" blocks after a file.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "e2e/e2e_files_win32.h"
#include "e2e/gui_driver.h"
#include "pack/archive_writer.h"
#include "pack/pack_io.h"
#include "pack/pack_methods.h"
#include "pack/volume_files.h"
#include "unpack/crc32.h"

namespace {

constexpr DWORD kWait = 20000;
const char kStartCaption[] = "Vylant self-extracting archive";
constexpr int kInstall = 1;

using e2e::exists;
using e2e::readBytes;
using e2e::readText;

std::string modulePath() { return e2e::windowsPath(VYLSFX_PATH); }

std::vector<uint8_t> noise(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    v[i] = uint8_t(seed);
  }
  return v;
}

std::vector<uint8_t> textBytes(size_t lines) {
  std::string s;
  for (size_t i = 0; i < lines; i++) s += "line " + std::to_string(i * 7919 % 10007) + " of many\r\n";
  return std::vector<uint8_t>(s.begin(), s.end());
}

EntryMeta meta(const std::string& name) {
  EntryMeta m;
  m.name = name;
  m.attributes = 0x20;
  m.modified.year = 2024;
  m.modified.month = 5;
  m.modified.day = 17;
  m.modified.hour = 10;
  return m;
}

class VolumesModule : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = std::string(temp) + "vylvol_" + info->name() + "_" + std::to_string(GetCurrentProcessId());
    // Wine gives a new session's processes the same numbers again: a folder
    // an interrupted run left would hand this run existing files.
    e2e::removeTree(root_);
    CreateDirectoryA(root_.c_str(), nullptr);
    dest_ = root_ + "\\dest";
  }
  void TearDown() override {
    gui::kill(process_);
    EXPECT_TRUE(e2e::removeTree(root_)) << root_;
  }

  // An installer split into volumes of the module's size plus 40 000 bytes:
  // a small file, noise through the LZ encoder that fills the rest of the
  // first volume, all the second and some of the third (so a compressed
  // stream crosses them), a last small file. Returns the volume names.
  std::vector<std::string> makeSet(bool newNumbering, bool solid = false) {
    const std::vector<uint8_t> module = readBytes(modulePath());
    EXPECT_FALSE(module.empty());
    big_ = noise(module.size() + 120000, 5);  // 40 000, module + 40 000, the rest
    VolumeFiles files(firstVolumeFileName(root_ + "\\setup", newNumbering, true), newNumbering, true);
    files.first().put(module.data(), module.size());
    ArchiveWriter writer(files.first());
    std::string why;
    std::unique_ptr<PackEncoder> encoder = createEncoder(3, solid, why);
    writer.setEncoder(encoder.get());
    writer.setVolumes({module.size() + 40000, newNumbering, &files});
    writer.begin();
    MemoryInput first(textBytes(50)), big(big_), last(textBytes(80));
    writer.addFile(meta("first.txt"), first, textBytes(50).size());
    writer.addFile(meta("big.bin"), big, big_.size());
    writer.addFile(meta("last.txt"), last, textBytes(80).size());
    writer.finish();
    files.close();
    return files.names();
  }

  // A lambda cannot carry the system's calling convention on i686.
  static BOOL CALLBACK collectText(HWND child, LPARAM all) {
    *reinterpret_cast<std::string*>(all) += gui::text(child) + " | ";
    return TRUE;
  }

  // The exit code; when the program does not end, what it still shows is
  // named, to see why.
  int exitCode() {
    const int code = gui::waitExit(process_, 60000);
    if (code == -1)
      if (HWND w = gui::waitWindow(process_, nullptr, nullptr, 0)) {
        std::string texts;
        EnumChildWindows(w, collectText, reinterpret_cast<LPARAM>(&texts));
        ADD_FAILURE() << "still showing: " << gui::text(w) << ": " << texts;
      }
    return code;
  }

  void run(const std::string& installer, const std::string& switches) {
    ASSERT_TRUE(gui::start("\"" + installer + "\" " + switches, root_, &process_));
  }

  std::string root_, dest_;
  gui::Process process_;
  std::vector<uint8_t> big_;
};

TEST_F(VolumesModule, InstallerSetsExtractUnderBothSchemes) {
  for (bool newNumbering : {true, false}) {
    SCOPED_TRACE(newNumbering);
    const std::vector<std::string> names = makeSet(newNumbering, !newNumbering);
    ASSERT_GE(names.size(), 3u);
    EXPECT_NE(names[newNumbering ? 1 : 0].find(newNumbering ? "setup.part2.vyl" : "setup.exe"),
              std::string::npos);
    run(names[0], "-s1 \"-d" + dest_ + "\"");
    EXPECT_EQ(exitCode(), 0);
    EXPECT_EQ(readBytes(dest_ + "\\big.bin"), big_);
    EXPECT_EQ(readBytes(dest_ + "\\last.txt"), textBytes(80));
    for (const std::string& n : names) DeleteFileA(n.c_str());
    e2e::removeTree(dest_);
  }
}

TEST_F(VolumesModule, NextVolumeDialogTakesAnotherNameOrCancels) {
  const std::vector<std::string> names = makeSet(true);
  ASSERT_EQ(names.size(), 3u);
  const std::string moved = root_ + "\\moved.vyl";
  ASSERT_TRUE(MoveFileA(names[1].c_str(), moved.c_str()));

  // Cancel: the file that goes on fails and goes; the one before stays.
  run(names[0], "\"-d" + dest_ + "\"");
  HWND d = gui::waitWindow(process_, kStartCaption, "#32770", kWait);
  ASSERT_TRUE(d);
  gui::press(d, kInstall);
  HWND ask = gui::waitWindow(process_, "Next volume is required", nullptr, kWait);
  ASSERT_TRUE(ask);
  EXPECT_EQ(gui::controlText(ask, 101), names[1]);
  gui::press(ask, IDCANCEL);
  if (HWND box = gui::waitWindow(process_, "Error", nullptr, kWait)) gui::press(box, IDOK);
  ASSERT_TRUE(gui::waitControlText(d, kInstall, "Close", kWait));
  EXPECT_NE(gui::controlText(d, 103).find("The required volume is absent"), std::string::npos);
  gui::press(d, kInstall);
  EXPECT_EQ(exitCode(), 3);
  EXPECT_EQ(readBytes(dest_ + "\\first.txt"), textBytes(50));
  EXPECT_FALSE(exists(dest_ + "\\big.bin"));

  // Another name: later volumes follow from it. "moved.vyl" has no number,
  // so the one after it is "moved.v00".
  ASSERT_TRUE(MoveFileA(names[2].c_str(), (root_ + "\\moved.v00").c_str()));
  DeleteFileA((dest_ + "\\first.txt").c_str());
  run(names[0], "\"-d" + dest_ + "\"");
  d = gui::waitWindow(process_, kStartCaption, "#32770", kWait);
  ASSERT_TRUE(d);
  gui::press(d, kInstall);
  ask = gui::waitWindow(process_, "Next volume is required", nullptr, kWait);
  ASSERT_TRUE(ask);
  gui::setControlText(ask, 101, moved);
  gui::press(ask, IDOK);
  ASSERT_TRUE(gui::waitGone(ask, kWait));
  EXPECT_EQ(exitCode(), 0);
  EXPECT_EQ(readBytes(dest_ + "\\big.bin"), big_);
  EXPECT_EQ(readBytes(dest_ + "\\last.txt"), textBytes(80));
}

// The bytes of a UTF-16 stream name.
std::vector<uint8_t> wideBytes(const std::u16string& s) {
  std::vector<uint8_t> v;
  for (char16_t c : s) {
    v.push_back(uint8_t(c));
    v.push_back(uint8_t(c >> 8));
  }
  return v;
}

EntryFields serviceBlock(const char* name, const std::vector<uint8_t>& data,
                         const std::vector<uint8_t>& extra = {}) {
  EntryFields f;
  f.blockType = BlockService;
  f.name = name;
  f.packedSize = f.unpackedSize = data.size();
  f.dataCrc = ~crc32Update(0xFFFFFFFFu, data.data(), data.size());
  f.extraData = extra;
  f.extendedTime = false;
  return f;
}

// A self-relative descriptor: owner and group S-1-1-0 (Everyone), no DACL.
std::vector<uint8_t> descriptor(uint32_t ownerOffset = 20) {
  std::vector<uint8_t> d(44, 0);
  d[0] = 1;     // revision
  d[3] = 0x80;  // self-relative
  d[4] = uint8_t(ownerOffset);
  d[5] = uint8_t(ownerOffset >> 8);
  d[8] = 32;  // group
  for (size_t sid : {size_t(20), size_t(32)}) {
    d[sid] = 1;      // revision
    d[sid + 1] = 1;  // one sub-authority
    d[sid + 7] = 1;  // world authority; sub-authority 0
  }
  return d;
}

TEST_F(VolumesModule, StreamsAndSecurityAfterTheirFile) {
  std::vector<uint8_t> bytes = readBytes(modulePath());
  MemoryOutput out;
  ArchiveWriter writer(out);
  writer.begin();
  auto addText = [&](const std::string& name, const std::string& text, uint32_t attributes) {
    EntryMeta m = meta(name);
    m.attributes = attributes;
    MemoryInput in(std::vector<uint8_t>(text.begin(), text.end()));
    writer.addFile(m, in, text.size());
  };
  const std::vector<uint8_t> streamData = {'s', 't', 'r', 'e', 'a', 'm'};
  addText("a.txt", "plain", 0x20);
  writer.addRaw(serviceBlock("STM", streamData, wideBytes(u":s")), streamData.data(), streamData.size());
  writer.addRaw(serviceBlock("ACL", descriptor()), descriptor().data(), descriptor().size());
  // A one-letter name: the stream still lands on the file, not a drive.
  addText("b", "one letter", 0x20);
  writer.addRaw(serviceBlock("STM", streamData, wideBytes(u":t")), streamData.data(), streamData.size());
  // Read-only target: it gets its stream and stays read-only.
  addText("ro.txt", "read only", 0x21);
  writer.addRaw(serviceBlock("STM", streamData, wideBytes(u":u")), streamData.data(), streamData.size());
  writer.finish();
  bytes.insert(bytes.end(), out.bytes.begin(), out.bytes.end());
  const std::string installer = root_ + "\\setup.exe";
  e2e::writeBytes(installer, bytes);
  run(installer, "-s1 \"-d" + dest_ + "\"");
  EXPECT_EQ(exitCode(), 0);
  // Wine keeps a stream as a file of that name.
  EXPECT_EQ(readText(dest_ + "\\a.txt:s"), "stream");
  EXPECT_EQ(readText(dest_ + "\\b:t"), "stream");
  const std::string readOnly = dest_ + "\\ro.txt";
  EXPECT_EQ(readText(readOnly + ":u"), "stream");
  EXPECT_EQ(readText(readOnly), "read only");
  EXPECT_EQ(GetFileAttributesA(readOnly.c_str()), DWORD(0x21));

  // Again over the same files: each is asked about, and "Yes to All"
  // replaces the read-only one too.
  ASSERT_TRUE(SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL));
  e2e::writeText(readOnly, "older");
  ASSERT_TRUE(SetFileAttributesA(readOnly.c_str(), 0x21));
  run(installer, "-s1 \"-d" + dest_ + "\"");
  HWND replace = gui::waitWindow(process_, "Confirm file replace", nullptr, kWait);
  ASSERT_TRUE(replace);
  gui::press(replace, 111);
  EXPECT_EQ(exitCode(), 0);
  EXPECT_EQ(readText(readOnly), "read only");
  EXPECT_EQ(GetFileAttributesA(readOnly.c_str()), DWORD(0x21));
}

TEST_F(VolumesModule, BadStreamNameAndBadDescriptor) {
  struct Case {
    const char* what;
    EntryFields block;
    std::vector<uint8_t> data;
    int exitCode;
  } cases[] = {
      {"stream name without ':'", serviceBlock("STM", {'x'}, wideBytes(u"s")), {'x'}, 3},
      {"owner past the descriptor", serviceBlock("ACL", descriptor(200)), descriptor(200), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = readBytes(modulePath());
    MemoryOutput out;
    ArchiveWriter writer(out);
    writer.begin();
    MemoryInput in(std::vector<uint8_t>{'f', 'i', 'l', 'e'});
    writer.addFile(meta("f.txt"), in, 4);
    writer.addRaw(c.block, c.data.data(), c.data.size());
    writer.finish();
    bytes.insert(bytes.end(), out.bytes.begin(), out.bytes.end());
    const std::string installer = root_ + "\\bad.exe";
    e2e::writeBytes(installer, bytes);
    run(installer, "-s1 \"-d" + dest_ + "\"");
    EXPECT_EQ(exitCode(), c.exitCode);
    // The file itself is there either way.
    EXPECT_EQ(readText(dest_ + "\\f.txt"), "file");
    DeleteFileA((dest_ + "\\f.txt").c_str());
  }
}

}  // namespace
