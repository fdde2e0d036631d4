// A compressed "CMT" block: the reader unpacks it through the LZ decoder.
#include <gtest/gtest.h>

#include <string>

#include "archive/archive_reader.h"
#include "extract/service_data.h"
#include "pack/lz_encoder.h"
#include "unit/archive/archive_bytes.h"
#include "unit/archive/reader_fixture.h"

namespace {

class CompressedCommentTest : public ArchiveTestBase {
 protected:
  std::string comment(const std::vector<uint8_t>& bytes) {
    std::string p = write("c.exe", bytes);
    size_t length = 0;
    // The caller owns the returned text and frees it with delete[].
    char* text = readArchiveComment(p.c_str(), &length);
    std::string out = text ? std::string(text, length) : "<none>";
    delete[] text;
    return out;
  }
  // A comment block whose data is the script compressed at level.
  static TestEntry compressed(const std::string& script, int level) {
    std::vector<uint8_t> raw = bytesOf(script);
    TestEntry c;
    c.type = BlockService;
    c.name = bytesOf("CMT");
    c.attributes = 0;
    // The method byte is the store value plus the level.
    c.method = uint8_t(kMethodStore + level);
    c.data = LzEncoder(level).encodeFile(raw.data(), raw.size(), false);
    c.autoCrc = false;
    // The CRC is taken over the unpacked script, not the packed bytes.
    c.dataCrc = testCrc32(raw);
    // The packed and unpacked sizes differ, so both are set by hand.
    c.autoSizes = false;
    c.packedLow = uint32_t(c.data.size());
    c.unpackedLow = uint32_t(raw.size());
    return c;
  }
};

TEST_F(CompressedCommentTest, ScriptComesBackAndDamageGivesNoText) {
  std::string script = ";The script\r\n";
  // The lines repeat with only seven variants, so the packed form should be far smaller.
  for (int i = 0; i < 300; i++)
    script += "Shortcut=D,\"program.exe\",,\"Program " + std::to_string(i % 7) + "\"\r\n";
  for (int level : {1, 5}) {
    TestEntry c = compressed(script, level);
    EXPECT_LT(c.data.size(), script.size() / 4);
    EXPECT_EQ(script, comment(ArchiveBytes().start().entry(c).file("f", "1").bytes)) << level;
  }
  TestEntry bad = compressed(script, 3);
  // Flipping one bit in the middle of the packed data leaves the header valid, so only unpacking
  // can reveal the damage.
  bad.data[bad.data.size() / 2] ^= 0x40;
  EXPECT_EQ("<none>", comment(ArchiveBytes().start().entry(bad).file("f", "1").bytes));
}

}  // namespace
