// Filtered installers end to end: vylpack filters executables, DLLs, record
// tables, 24-bit bitmaps and WAV files; the Linux module extracts every byte;
// damaged filtered data ends as a CRC error.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archive/block_format.h"
#include "pack/archive_writer.h"
#include "pack/bit_writer.h"
#include "pack/filter_code.h"
#include "pack/lz_encoder.h"
#include "unit/pack/media_samples.h"
#include "unpack/crc32.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

long fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

class FilterE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vyl_filter_e2e_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(mkdir(path("src").c_str(), 0755), 0);
    // The module itself (an x86-64 ELF program), a mingw-w64 DLL when the
    // cross compiler is installed, and a table of 16-byte records.
    add("src/module", readFile(VYLSFX_PATH));
    const char* dll = "/usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll";
    if (fileSize(dll) > 0) add("src/winpthread.dll", readFile(dll));
    std::string table;
    for (uint32_t r = 0; r < 40000; r++) {
      uint32_t fields[4] = {r * 3, 5000000 + r * 7, (r * r) >> 9, 0x100 + (r & 7)};
      table.append(reinterpret_cast<const char*>(fields), sizeof fields);
    }
    add("src/table.bin", table);
    for (const auto& media : {makeBitmap(640, 300), makeBitmap(99, -120), makeWave(2, 16, 150000),
                              makeWave(1, 8, 40000)}) {
      const bool wave = media[0] == 'R';
      add("src/media" + std::to_string(files_.size()) + (wave ? ".wav" : ".bmp"),
          std::string(media.begin(), media.end()));
    }
    add("src/notes.txt", "plain text is left alone\n");
  }
  void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }

  std::string path(const std::string& rel) const { return dir_ + "/" + rel; }
  void add(const std::string& rel, const std::string& data) {
    std::ofstream(path(rel), std::ios::binary) << data;
    files_.push_back(rel.substr(4));
  }
  int run(const std::string& command) {
    const std::string cmd = "cd '" + dir_ + "' && setsid " + command + " </dev/null >out.txt 2>&1";
    const int rc = std::system(cmd.c_str());
    out_ = readFile(path("out.txt"));
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  void extractAndCompare(const std::string& name) {
    const std::string folder = "out_" + name;
    ASSERT_EQ(mkdir(path(folder).c_str(), 0755), 0);
    EXPECT_EQ(run("./" + name + " -s '-d" + path(folder) + "'"), 0) << name << ": " << out_;
    for (const std::string& f : files_) {
      EXPECT_TRUE(readFile(path(folder + "/src/" + f)) == readFile(path("src/" + f))) << name << ": " << f;
    }
  }

  std::string dir_;
  std::string out_;
  std::vector<std::string> files_;
};

TEST_F(FilterE2e, FilteredInstallersExtractEveryByteAndAreSmaller) {
  for (const char* solid : {"", " -s"}) {
    const std::string s = solid;
    const std::string name = "filtered" + std::string(*solid ? "_s" : "");
    const std::string plain = "plain" + std::string(*solid ? "_s" : "");
    ASSERT_EQ(run("'" VYLPACK_PATH "' a -m3" + s + " --sfx '" VYLSFX_PATH "' " + name + " src"), 0) << out_;
    ASSERT_EQ(run("'" VYLPACK_PATH "' a -m3 -f-" + s + " --sfx '" VYLSFX_PATH "' " + plain + " src"), 0)
        << out_;
    EXPECT_EQ(run("'" VYLPACK_PATH "' t " + name), 0) << out_;
    extractAndCompare(name);
    extractAndCompare(plain);
    EXPECT_LT(fileSize(path(name)), fileSize(path(plain))) << name;
  }
  // Forced filters on every file, at a fast level.
  ASSERT_EQ(run("'" VYLPACK_PATH "' a -m1 -fe8e9 --sfx '" VYLSFX_PATH "' forced_x86 src"), 0) << out_;
  extractAndCompare("forced_x86");
  ASSERT_EQ(run("'" VYLPACK_PATH "' a -m2 -fdelta:3 --sfx '" VYLSFX_PATH "' forced_delta src"), 0) << out_;
  extractAndCompare("forced_delta");
  ASSERT_EQ(run("'" VYLPACK_PATH "' a -m3 -frgb:17 --sfx '" VYLSFX_PATH "' forced_rgb src"), 0) << out_;
  extractAndCompare("forced_rgb");
  ASSERT_EQ(run("'" VYLPACK_PATH "' a -m4 -s -faudio:6 --sfx '" VYLSFX_PATH "' forced_audio src"), 0) << out_;
  extractAndCompare("forced_audio");
  EXPECT_EQ(run("'" VYLPACK_PATH "' a -fxyz x.vyl src"), 7);
}

TEST_F(FilterE2e, DamagedFilteredDataIsACrcError) {
  ASSERT_EQ(run("'" VYLPACK_PATH "' a -m3 -fe8 --sfx '" VYLSFX_PATH "' setup src/module"), 0) << out_;
  std::string bytes = readFile(path("setup"));
  const size_t module = size_t(fileSize(VYLSFX_PATH));
  // The packed data follows the entry's name (and its time field). Its first
  // bytes hold the tables, the first filter record and its program; later
  // ones hit filtered blocks.
  const size_t name = bytes.find("src\\module", module);
  ASSERT_NE(name, std::string::npos);
  const size_t data = name + 10;
  for (size_t offset : {size_t(30), size_t(60), size_t(90), size_t(140), size_t(400), (bytes.size() - data) / 2}) {
    std::string damaged = bytes;
    size_t at = data + offset;
    for (size_t i = at; i < at + 3 && i < damaged.size(); i++) damaged[i] = char(damaged[i] ^ 0x21);
    std::ofstream(path("bad"), std::ios::binary) << damaged;
    chmod(path("bad").c_str(), 0755);
    std::system(("rm -rf '" + path("out") + "' && mkdir '" + path("out") + "'").c_str());
    int rc = run("./bad -s '-d" + path("out") + "'");
    EXPECT_TRUE(rc == 3 || rc == 2) << "offset " << offset << " exit " << rc << ": " << out_;
  }
}

TEST_F(FilterE2e, FilterProgramsBeyondMemoryEndAsNotEnoughMemory) {
  // A stream that defines filter after filter, each with 32,000 bytes of
  // code that decodes to some 42,000 instructions: about a megabyte each in
  // the decoder, beyond a small address space long before the format's
  // limit of 1,025 filters.
  std::vector<uint8_t> code(32000, 0);
  BitWriter rets;
  while (rets.bitCount() + 6 <= (code.size() - 1) * 8) rets.put(OpRet + 24, 6);
  rets.alignToByte();
  std::copy(rets.bytes().begin(), rets.bytes().end(), code.begin() + 1);
  setFilterCheckByte(code);
  LzEncoder lz(1);
  std::vector<uint8_t> packed, plain;
  lz.beginFile(false);
  for (uint32_t n = 0; n < 80; n++) {
    BitWriter b;
    writeFilterNumber(b, n + 1);  // a new filter each time
    writeFilterNumber(b, 0);      // on the next byte
    writeFilterNumber(b, 1);
    writeFilterNumber(b, uint32_t(code.size()));
    for (uint8_t c : code) b.put(c, 8);
    b.alignToByte();
    const size_t size = b.bytes().size();
    std::vector<uint8_t> record = {uint8_t(0x80 | 0x20 | 7), uint8_t(size >> 8), uint8_t(size)};
    record.insert(record.end(), b.bytes().begin(), b.bytes().end());
    lz.addFilterRecord(std::move(record));
    const uint8_t byte = uint8_t('a' + n % 26);
    lz.write(&byte, 1, packed);
    plain.push_back(byte);
  }
  lz.finishFile(packed);
  MemoryOutput archive;
  ArchiveWriter w(archive);
  w.begin();
  EntryFields f;
  f.name = "many.txt";
  f.formatVersion = kFormatVersion29;
  f.method = kMethodFastest;
  f.packedSize = packed.size();
  f.unpackedSize = plain.size();
  f.dataCrc = ~crc32Update(0xFFFFFFFFu, plain.data(), plain.size());
  w.addRaw(f, packed.data(), packed.size());
  w.finish();
  std::ofstream(path("setup"), std::ios::binary)
      << readFile(VYLSFX_PATH) << std::string(archive.bytes.begin(), archive.bytes.end());
  chmod(path("setup").c_str(), 0755);
  ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
  // With memory enough the filters do nothing and the file comes out whole.
  EXPECT_EQ(run("./setup -s '-d" + path("out") + "'"), 0) << out_;
  EXPECT_EQ(readFile(path("out/many.txt")), std::string(plain.begin(), plain.end()));
  ASSERT_EQ(mkdir(path("small").c_str(), 0755), 0);
  EXPECT_EQ(run("sh -c \"ulimit -v 40000; exec ./setup -s '-d" + path("small") + "'\""), 8) << out_;
  EXPECT_NE(out_.find("Not enough memory"), std::string::npos) << out_;
}

}  // namespace
