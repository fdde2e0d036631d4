// The one unpack sequence every caller uses: set up the stream for an entry,
// store or decode, compare the CRC.
#include "extract/entry_unpack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "pack/lz_encoder.h"
#include "unit/archive/archive_bytes.h"
#include "unit/archive/reader_fixture.h"

namespace {

// Uses the archive fixture's write helper to put built archive bytes on disk.
class EntryUnpackTest : public ArchiveTestBase {};

// Repeats numbered text lines until there are enough, then cuts the result to exactly size bytes,
// so the LZ encoder has repetition to shrink.
std::string textOf(size_t size) {
  std::string s;
  for (size_t i = 0; s.size() < size; i++) s += "line " + std::to_string(i % 97) + " of the text\n";
  s.resize(size);
  return s;
}

TEST_F(EntryUnpackTest, StoredAndCompressedEntriesComeBackAndABadCrcIsSeen) {
  struct Case {
    const char* what;
    int level;  // 0: stored
    bool breakCrc;
  };
  const Case cases[] = {{"stored", 0, false}, {"compressed", 3, false},
                        {"stored, wrong CRC", 0, true}, {"compressed, wrong CRC", 3, true}};
  const std::string content = textOf(70000);  // more than one copy chunk
  const std::vector<uint8_t> raw = bytesOf(content);
  for (const Case& c : cases) {
    TestEntry e;
    e.name = bytesOf("f.txt");
    e.autoCrc = false;
    // Flipping the lowest bit of the stored CRC makes only the check fail. The decoded output must
    // still match, and only the result turns false.
    e.dataCrc = testCrc32(raw) ^ (c.breakCrc ? 1u : 0u);
    if (c.level == 0) {
      e.data = raw;
    } else {
      // A compressed entry carries its level in the method byte, one step above kMethodStore per
      // level. It needs explicit packed and unpacked sizes because the two differ.
      e.method = uint8_t(kMethodStore + c.level);
      e.data = LzEncoder(c.level).encodeFile(raw.data(), raw.size(), false);
      e.autoSizes = false;
      e.packedLow = uint32_t(e.data.size());
      e.unpackedLow = uint32_t(raw.size());
      ASSERT_LT(e.data.size(), raw.size()) << c.what;
    }
    std::string path = write("a.vyl", ArchiveBytes().start().entry(e).file("next", "2").bytes);
    ArchiveReader reader;
    ASSERT_TRUE(reader.openArchiveFile(path.c_str(), nullptr)) << c.what;
    ASSERT_GT(reader.readBlockHeader(), 0u) << c.what;
    const FileHeader& h = reader.fileHeader;

    EntryUnpacker unpacker;
    std::vector<uint8_t> out(raw.size(), 0);
    unpacker.stream.setMemoryOutput(out.data(), uint32_t(out.size()));
    unpacker.stream.showProgress = false;
    // unpack returns true only when the CRC matches. Either way, the whole packed size must be
    // read and the whole content written to memory.
    EXPECT_EQ(!c.breakCrc, unpacker.unpack(reader, h, h.packedSize, h.unpackedSize, ""))
        << c.what;
    EXPECT_EQ(content, std::string(out.begin(), out.end())) << c.what;
    EXPECT_EQ(raw.size(), unpacker.stream.unpackedWritten) << c.what;
    EXPECT_EQ(h.packedSize, unpacker.stream.packedRead) << c.what;

    // The reader goes on with the next block after the sequence.
    reader.skipToNextBlock();
    ASSERT_GT(reader.readBlockHeader(), 0u) << c.what;
    EXPECT_STREQ("next", reader.fileHeader.name) << c.what;
  }
}

// One unpacker is reused for two entries. unpackedWritten equals each entry's own size, which
// shows the counts restart per entry. noOutput lets it run without any destination.
TEST_F(EntryUnpackTest, EachEntryStartsWithFreshCountsAndChecksums) {
  std::string path = write("a.vyl", ArchiveBytes().start().file("a", "first").file("b", "2nd").bytes);
  ArchiveReader reader;
  ASSERT_TRUE(reader.openArchiveFile(path.c_str(), nullptr));
  EntryUnpacker unpacker;
  unpacker.stream.noOutput = true;
  unpacker.stream.showProgress = false;
  for (const char* name : {"a", "b"}) {
    ASSERT_GT(reader.readBlockHeader(), 0u);
    const FileHeader& h = reader.fileHeader;
    EXPECT_TRUE(unpacker.unpack(reader, h, h.packedSize, h.unpackedSize, "")) << name;
    EXPECT_EQ(h.unpackedSize, unpacker.stream.unpackedWritten) << name;
    reader.skipToNextBlock();
  }
}

}  // namespace
