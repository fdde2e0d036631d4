// Sizes an archive declares are not trusted: a few packed bytes that claim a
// large unpacked size leave neither a file of that size behind nor a buffer
// of that size in memory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "archive/archive_reader.h"
#include "extract/extractor.h"
#include "extract/service_data.h"
#include "unit/archive/archive_bytes.h"
#include "unit/archive/reader_fixture.h"

namespace {

class DeclaredSizes : public ArchiveTestBase {};

// Linux only for now: under Wine the file of the first case was not found
// where the test looks for it; not yet understood.
#ifndef _WIN32
TEST_F(DeclaredSizes, ExtractedFileIsAsLongAsItsDataWhateverTheHeaderSays) {
  // Ten stored bytes whose CRC matches. 15,000 is within the ratio that
  // reserves the output's space in advance; the others are not reserved.
  for (uint32_t declared : {15000u, 5000000u, 0xFFFFFFF0u}) {
    std::string dest = dir + "/out" + std::to_string(declared) + "/";
    TestEntry e;
    e.name = bytesOf("big.bin");
    e.data = bytesOf("0123456789");
    e.autoSizes = false;
    e.packedLow = 10;
    e.unpackedLow = declared;
    std::string archive = write("sizes.vyl", ArchiveBytes().start().entry(e).endBlock().bytes);
    resetExitState();
    ExtractCommand command;
    std::snprintf(command.archiveName, sizeof command.archiveName, "%s", archive.c_str());
    std::snprintf(command.destinationPrefix, sizeof command.destinationPrefix, "%s", dest.c_str());
    Extractor extractor;
    extractAll(extractor, command);
    struct stat st;
    ASSERT_EQ(0, stat((dest + "big.bin").c_str(), &st)) << declared;
    EXPECT_EQ(10, st.st_size) << declared;
    EXPECT_LE(st.st_blocks * 512, 64 * 1024) << declared;
  }
}
#endif

TEST_F(DeclaredSizes, CommentBufferGrowsWithTheDecodedBytesOnly) {
  // A stored comment of 12 bytes that declares 200 MB (below the limit that
  // refuses service data outright).
  TestEntry c;
  c.type = BlockService;
  c.name = bytesOf(kServiceComment);
  c.attributes = 0;
  c.data = bytesOf("Title=Small\n");
  c.autoSizes = false;
  c.packedLow = 12;
  c.unpackedLow = 200u << 20;
  std::string archive = write("c.vyl", ArchiveBytes().start().entry(c).file("f", "1").endBlock().bytes);
  ArchiveReader reader;
  ASSERT_TRUE(reader.openArchiveFile(archive.c_str(), nullptr));
  ASSERT_TRUE(reader.findServiceBlock(kServiceComment));
  GrowBuffer<uint8_t> bytes;
  EXPECT_TRUE(readServiceData(reader, &bytes, nullptr));
  EXPECT_EQ(12u, bytes.used);
  EXPECT_LT(bytes.capacity, 4096u);
  EXPECT_EQ("Title=Small\n", std::string(reinterpret_cast<char*>(bytes.data), bytes.used));
  bytes.free();
}

}  // namespace
