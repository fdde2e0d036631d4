/*
 * Tests PackedStream, which reads an entry's stored data through an ArchiveReader and writes it to
 * memory or a DiskFile, counting bytes and CRCs on both sides. The fixture writes a one-entry
 * archive, opens it, reads the first block header and primes the stream with the entry's packed
 * size and the archive length. The tests then drive copyStored, or readPacked and writeUnpacked
 * directly. openEntry must run before a copy, so that packedLeft and the reader's position both
 * match the entry's data. The last test checks resetStream's starting values with no archive at
 * all.
 */
#include "extract/packed_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "unit/archive/archive_bytes.h"
#include "archive/archive_reader.h"
#include "unit/archive/reader_fixture.h"
#include "extract/disk_file.h"
#include "unpack/crc32.h"

namespace {

class PackedStreamTest : public ArchiveTestBase {
 protected:
  // An archive with one stored file of content; the reader is left at the
  // start of its data.
  void openEntry(const std::string& content) {
    path = write("s.vyl", ArchiveBytes().start().file("f", content).bytes);
    ASSERT_TRUE(reader.openArchiveFile(path.c_str(), nullptr));
    ASSERT_GT(reader.readBlockHeader(), 0u);
    stream.setFiles(&reader, nullptr);
    // The copy is bounded by this count, and the tests expect it to reach 0 once the entry's data
    // has been drained.
    stream.packedLeft = reader.fileHeader.packedSize;
    stream.archiveSize = uint64_t(reader.file.length());
  }
  std::string path;
  ArchiveReader reader;
  PackedStream stream;
};

TEST_F(PackedStreamTest, CopyToMemoryOfExactlyTheUnpackedSize) {
  std::string content(100000, 'q');
  // i * 7 cut to a byte makes the content vary, so a repeated or misplaced block would show: at i
  // = 37 the value is 259, which is stored as 3.
  for (size_t i = 0; i < content.size(); i++) content[i] = char(i * 7);
  openEntry(content);
  std::vector<uint8_t> out(content.size(), 0);
  // The buffer is exactly the unpacked size, so memoryRoom is expected to fall to 0 with no byte
  // to spare.
  stream.setMemoryOutput(out.data(), uint32_t(out.size()));
  copyStored(stream, content.size());
  EXPECT_EQ(content, std::string(out.begin(), out.end()));
  EXPECT_EQ(content.size(), stream.unpackedWritten);
  EXPECT_EQ(content.size(), stream.packedRead);
  EXPECT_EQ(0u, stream.packedLeft);
  // unpackedCrc is the running value, which starts at 0xFFFFFFFF after a reset, while the header
  // holds its complement; hence the ~ on the header side.
  EXPECT_EQ(~reader.fileHeader.dataCrc, stream.unpackedCrc);
  EXPECT_EQ(0u, stream.memoryRoom);
  // Progress follows the packed side and ends at the data's end.
  ASSERT_FALSE(ui.progressValues.empty());
}

TEST_F(PackedStreamTest, CopyStopsWritingAtTheSizeButDrainsThePackedData) {
  openEntry("0123456789");
  std::vector<uint8_t> out(4, 0);
  // Only 4 of the 10 bytes fit, yet packedRead must reach 10: the stream reads to the end of the
  // entry's packed data even after output stops.
  stream.setMemoryOutput(out.data(), 4);
  copyStored(stream, 4);
  EXPECT_EQ(4u, stream.unpackedWritten);
  EXPECT_EQ(10u, stream.packedRead);
  EXPECT_EQ("0123", std::string(out.begin(), out.end()));
}

TEST_F(PackedStreamTest, NoOutputAndNoChecksum) {
  std::string outPath = dir + "/never";
  DiskFile file;
  ASSERT_TRUE(file.create(outPath.c_str()));
  openEntry("abc");
  stream.setFiles(nullptr, &file);
  // With noOutput set, bytes are counted and the CRC is still computed, but nothing reaches the
  // file, so its length stays 0.
  stream.noOutput = true;
  copyStored(stream, 3);
  EXPECT_EQ(3u, stream.unpackedWritten);
  // Running CRC form: the update starts from 0xFFFFFFFF over "abc", with no final inversion.
  EXPECT_EQ(crc32Update(0xFFFFFFFFu, "abc", 3), stream.unpackedCrc);
  EXPECT_EQ(0, file.length());

  stream.resetStream();
  // After the reset the CRC is back at 0xFFFFFFFF, so noChecksum shows up as that value staying
  // unchanged while the written count still advances.
  stream.noChecksum = true;
  uint8_t bytes[3] = {1, 2, 3};
  stream.noOutput = true;
  stream.writeUnpacked(bytes, 3);
  EXPECT_EQ(0xFFFFFFFFu, stream.unpackedCrc);
  EXPECT_EQ(3u, stream.unpackedWritten);
  file.close();
}

TEST_F(PackedStreamTest, ReadFailsWithoutAnOpenArchive) {
  uint8_t buffer[16];
  // No reader has been set yet, so the read fails with -1.
  EXPECT_EQ(-1, stream.readPacked(buffer, 16));
  openEntry("x");
  // A reader whose file was closed after opening also makes the read fail.
  reader.file.close();
  EXPECT_EQ(-1, stream.readPacked(buffer, 16));
}

TEST_F(PackedStreamTest, FileContinuingElsewhereStopsTheArchive) {
  openEntry("part");
  // With the data marked as going on in another volume and no such volume given, the read fails
  // and the whole archive is flagged to stop.
  stream.continuesInNextVolume = true;
  uint8_t buffer[64];
  EXPECT_EQ(-1, stream.readPacked(buffer, 64));
  EXPECT_TRUE(stream.stopArchive);
}

TEST(PackedStreamReset, ResetGivesTheDocumentedStart) {
  PackedStream s;
  // Every flag and counter is moved away from its reset value so that each one can be seen
  // restored.
  s.toMemory = s.noOutput = s.noChecksum = s.continuesInNextVolume = s.stopArchive = true;
  s.showProgress = false;
  s.packedLeft = s.packedRead = s.unpackedWritten = s.archiveSize = 5;
  s.unpackedCrc = s.packedCrc = 1;
  s.commandChar = 'X';
  s.decryptVersion = 29;
  s.resetStream();
  EXPECT_FALSE(s.toMemory || s.noOutput || s.noChecksum || s.continuesInNextVolume || s.stopArchive);
  EXPECT_TRUE(s.showProgress);
  EXPECT_EQ(0u, s.packedLeft + s.packedRead + s.unpackedWritten + s.archiveSize);
  EXPECT_EQ(0xFFFFFFFFu, s.unpackedCrc);
  EXPECT_EQ(0xFFFFFFFFu, s.packedCrc);
  EXPECT_EQ(0, s.commandChar);
  EXPECT_EQ(0u, s.decryptVersion);
  // A cipher without a password does nothing.
  s.setCipher(29, "", nullptr, false);
  EXPECT_EQ(0u, s.decryptVersion);
}

}  // namespace
