// Archives made by the maker and then cut short or changed in one byte are
// extracted by the module: whatever the damage, the run ends with a code of
// the error table, every file it leaves is one of the archive's files whole
// (damaged data is deleted, never left half written), and a file that was
// in the destination before stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "extract/extractor.h"
#include "pack/archive_writer.h"
#include "pack/pack_methods.h"
#include "unit/archive/reader_fixture.h"

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DamagedArchive : public ArchiveTestBase {
 protected:
  // Text, a small binary, an empty file and a folder; method 0 stores,
  // others compress (solid when asked); 'p' codes with PPMd.
  std::vector<uint8_t> make(int method, bool solid) {
    MemoryOutput out;
    ArchiveWriter w(out);
    std::string why;
    std::unique_ptr<PackEncoder> encoder;
    if (method) {
      encoder = createEncoder(method, solid, why);
      EXPECT_TRUE(encoder) << why;
      w.setEncoder(encoder.get());
    }
    w.begin();
    std::string script = "Title=Damage\r\nText=Some text\r\n";
    std::vector<uint8_t> comment(script.begin(), script.end());
    w.addComment(comment, false, LocalTime{});
    EntryMeta folder;
    folder.name = "sub";
    folder.attributes = 0x10;
    w.addDirectory(folder);
    for (const auto& [name, data] : contents) {
      EntryMeta m;
      m.name = name;
      m.attributes = 0x20;
      MemoryInput in(std::vector<uint8_t>(data.begin(), data.end()));
      w.addFile(m, in, data.size());
    }
    w.finish();
    return out.bytes;
  }

  // Extracts bytes into a fresh destination holding one file of its own;
  // checks the rules above and returns the exit code.
  int extractDamaged(const std::vector<uint8_t>& bytes, const std::string& what) {
    const std::string dest = dir + "/out";
    fs::remove_all(dest);
    fs::create_directories(dest + "/sub");
    { std::ofstream(dest + "/sub/kept.txt") << "mine"; }
    { std::ofstream(dest + "/b.bin") << "existing b"; }  // skipped, never replaced
    std::string archive = write("damaged.vyl", bytes);
    resetExitState();
    ExtractCommand command;
    std::snprintf(command.archiveName, sizeof command.archiveName, "%s", archive.c_str());
    std::snprintf(command.destinationPrefix, sizeof command.destinationPrefix, "%s/", dest.c_str());
    command.overwriteMode = 2;
    {
      Extractor extractor;
      extractAll(extractor, command);
    }
    const int code = g_exit.code;
    static const std::set<int> table = {0, 1, 2, 3, 5, 6, 8, 9, 255};
    EXPECT_TRUE(table.count(code)) << what << ": exit " << code;
    EXPECT_EQ("mine", readAll(dest + "/sub/kept.txt")) << what;
    EXPECT_EQ("existing b", readAll(dest + "/b.bin")) << what;
    std::set<std::string> whole;
    for (const auto& [name, data] : contents) whole.insert(data);
    whole.insert("mine");
    whole.insert("existing b");
    for (const auto& e : fs::recursive_directory_iterator(dest)) {
      if (!e.is_regular_file()) continue;
      EXPECT_TRUE(whole.count(readAll(e.path()))) << what << ": " << e.path() << " is not whole";
    }
    return code;
  }

  std::vector<std::pair<std::string, std::string>> contents = {
      {"sub\\readme.txt", [] {
         std::string s;
         for (int i = 0; i < 60; i++) s += "line " + std::to_string(i * 37 % 101) + " of the text\n";
         return s;
       }()},
      {"b.bin", std::string("\x01\x02\x03\xe8\x00\x00\x00\x00\x90\xff", 10)},
      {"c.bin", std::string(300, '\x5a') + "tail"},
      {"empty", ""},
  };
};

TEST_F(DamagedArchive, CutShortAnywhereOrChangedInOneByte) {
  struct Kind {
    int method;
    bool solid;
  } kinds[] = {{0, false}, {3, false}, {5, true}};
  for (const Kind& k : kinds) {
    const std::vector<uint8_t> good = make(k.method, k.solid);
    const std::string tag = "m" + std::to_string(k.method) + (k.solid ? "s" : "");
    EXPECT_EQ(0, extractDamaged(good, tag + " whole"));
    // Every offset in the headers at the front, a dense sample after.
    for (size_t cut = 0; cut < good.size(); cut += cut < 160 ? 1 : 7) {
      std::vector<uint8_t> bytes(good.begin(), good.begin() + cut);
      extractDamaged(bytes, tag + " cut at " + std::to_string(cut));
    }
    for (size_t at = 0; at < good.size(); at += 3) {
      std::vector<uint8_t> bytes = good;
      bytes[at] ^= uint8_t(0x55 + at);
      extractDamaged(bytes, tag + " byte " + std::to_string(at) + " changed");
    }
  }
}

}  // namespace
