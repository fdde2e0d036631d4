// The writer's volumes, read back block by block with the module's reader:
// each volume a whole archive within its size, a file's packed data split
// into parts with the continuation flags and per-part CRCs.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "pack/archive_writer.h"
#include "unit/archive/reader_fixture.h"
#include "unpack/crc32.h"

namespace {

// Keeps every volume in memory. The deque starts with one output, which is passed to the writer's
// constructor as the first volume, and each nextVolume appends one more. Appending to a deque
// never moves earlier elements, so references to previous volumes stay valid.
struct MemoryVolumes : VolumeProvider {
  std::deque<MemoryOutput> outputs{1};
  PackOutput& nextVolume() override {
    outputs.emplace_back();
    return outputs.back();
  }
};

// A service block as read back: its flags, extra bytes, stored CRC and packed bytes.
struct Service {
  uint16_t flags;
  std::string extra;
  uint32_t dataCrc;
  std::vector<uint8_t> data;
};

// What the tests check of one volume: main header flags, its blocks in order, and the end block's
// flags and number.
struct Part {
  uint16_t mainFlags;
  std::vector<Service> services;
  std::vector<FileHeader> files;
  std::vector<std::vector<uint8_t>> data;  // packed bytes of each file block
  uint16_t endFlags;
  uint16_t volumeNumber;
};

// The i >> 8 term keeps the pattern from repeating every 256 bytes, so a part joined out of place
// would not compare equal.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = uint8_t(i * 7 + (i >> 8));
  return v;
}

// Starts from all ones and inverts the result, the usual CRC-32 convention, matching what the
// writer stores.
uint32_t crcOf(const std::vector<uint8_t>& v) { return ~crc32Update(0xFFFFFFFFu, v.data(), v.size()); }

class VolumeWriter : public ArchiveTestBase {
 protected:
  // Saves the volume as a file, opens it with the module's reader and walks block headers until
  // the end block. A block's packed bytes lie just before the next block, so they start at
  // nextBlockPosition minus packedSize.
  Part readVolume(const std::vector<uint8_t>& bytes, int index) {
    const std::string path = write("v" + std::to_string(index) + ".vyl", bytes);
    ArchiveReader reader(nullptr);
    Part part{};
    EXPECT_TRUE(reader.openArchiveFile(path.c_str(), nullptr)) << errorLines();
    part.mainFlags = reader.mainHeader.flags;
    while (reader.readBlockHeader()) {
      if (reader.currentType == BlockEnd) {
        part.endFlags = reader.endHeader.flags;
        part.volumeNumber = reader.endHeader.volumeNumber;
        break;
      }
      if (reader.currentType == BlockService) {
        const ServiceHeader& h = reader.serviceHeader;
        const size_t start = size_t(reader.nextBlockPosition - h.packedSize);
        part.services.push_back(
            {h.flags, std::string(reinterpret_cast<const char*>(h.extraData), h.extraSize), h.dataCrc,
             std::vector<uint8_t>(bytes.begin() + start, bytes.begin() + start + size_t(h.packedSize))});
      }
      if (reader.currentType == BlockFile) {
        part.files.push_back(reader.fileHeader);
        const size_t start = size_t(reader.nextBlockPosition - reader.fileHeader.packedSize);
        part.data.emplace_back(bytes.begin() + start,
                               bytes.begin() + start + size_t(reader.fileHeader.packedSize));
      }
      reader.skipToNextBlock();
    }
    // The reader must have reported no errors and left the exit code at 0 for any volume.
    EXPECT_EQ(errorLines(), "");
    EXPECT_EQ(g_exit.code, 0);
    return part;
  }

  // Fixed metadata, so header sizes differ only by name length.
  EntryMeta meta(const char* name) {
    EntryMeta m;
    m.name = name;
    m.attributes = kDosAttrArchive;
    m.modified.year = 2024;
    m.modified.month = m.modified.day = 1;
    return m;
  }
};

}  // namespace

// 100 + 2300 bytes in 1000-byte volumes give three volumes. big.bin is the last file in each of
// them, and joining its parts must give back the original.
TEST_F(VolumeWriter, StoredFileSplitsIntoPartsWithTheirOwnCrcs) {
  const uint64_t volumeSize = 1000;
  MemoryVolumes volumes;
  ArchiveWriter writer(volumes.outputs.front());
  // The second field chooses the numbering: true here yields kMainNewNumbering, false in the next
  // test omits it.
  writer.setVolumes({volumeSize, true, &volumes});
  writer.begin();
  const std::vector<uint8_t> first = pattern(100), big = pattern(2300);
  MemoryInput in1(first), in2(big);
  writer.addFile(meta("a.txt"), in1, first.size());
  writer.addFile(meta("big.bin"), in2, big.size());
  writer.finish();

  ASSERT_EQ(volumes.outputs.size(), 3u);
  EXPECT_EQ(writer.volumeCount(), 3u);
  std::vector<uint8_t> joined;
  for (size_t v = 0; v < 3; v++) {
    SCOPED_TRACE(v);
    EXPECT_LE(volumes.outputs[v].bytes.size(), volumeSize);
    const Part p = readVolume(volumes.outputs[v].bytes, int(v));
    // Every volume is marked as a volume, and only the first carries the first-volume flag.
    EXPECT_EQ(p.mainFlags, kMainVolume | kMainNewNumbering | (v == 0 ? kMainFirstVolume : 0));
    // The end block always carries its number; every end block but the last also says another
    // volume follows.
    EXPECT_EQ(p.endFlags, kEndVolumeNumber | (v < 2 ? kEndNextVolume : 0));
    EXPECT_EQ(p.volumeNumber, v);
    ASSERT_FALSE(p.files.empty());
    const FileHeader& h = p.files.back();
    const std::vector<uint8_t>& data = p.data.back();
    EXPECT_STREQ(h.name, "big.bin");
    EXPECT_EQ(h.unpackedSize, big.size());  // every part names the whole file's size
    // The flags form a chain: split before on every part but the first, split after on every part
    // but the last.
    EXPECT_EQ((h.flags & kFileSplitBefore) != 0, v > 0);
    EXPECT_EQ((h.flags & kFileSplitAfter) != 0, v < 2);
    // A part that goes on carries its packed bytes' CRC; the last one the file's.
    EXPECT_EQ(h.dataCrc, v < 2 ? crcOf(data) : crcOf(big));
    EXPECT_EQ(h.packedSize, data.size());
    // Volumes are filled: only the last ends before the size.
    if (v < 2) {
      // A volume that continues must be filled to within 16 bytes of the limit.
      EXPECT_GT(volumes.outputs[v].bytes.size(), volumeSize - 16);
    }
    joined.insert(joined.end(), data.begin(), data.end());
  }
  EXPECT_EQ(joined, big);
}

// Volumes of 200 bytes without new numbering. Whole files move to a fresh volume instead of
// splitting, and no volume exceeds its size.
TEST_F(VolumeWriter, OldNumberingAndHeadersThatDoNotFit) {
  MemoryVolumes volumes;
  ArchiveWriter writer(volumes.outputs.front());
  writer.setVolumes({200, false, &volumes});
  writer.begin();
  // 20 files of 30 bytes: headers go whole into the next volume rather than
  // ending one; no file needs splitting when it fits the fresh volume.
  for (int i = 0; i < 20; i++) {
    MemoryInput in(pattern(30));
    writer.addFile(meta(("file" + std::to_string(i)).c_str()), in, 30);
  }
  writer.finish();
  ASSERT_GT(volumes.outputs.size(), 3u);
  size_t files = 0;
  for (size_t v = 0; v < volumes.outputs.size(); v++) {
    const Part p = readVolume(volumes.outputs[v].bytes, int(v));
    EXPECT_EQ(p.mainFlags, kMainVolume | (v == 0 ? kMainFirstVolume : 0));
    EXPECT_LE(volumes.outputs[v].bytes.size(), 200u);
    for (const FileHeader& h : p.files) {
      // No 30-byte file is split, since each fits a fresh volume.
      EXPECT_EQ(h.flags & (kFileSplitBefore | kFileSplitAfter), 0);
      files++;
    }
  }
  EXPECT_EQ(files, 20u);

  // A name longer than a volume can hold is refused, not written broken.
  MemoryVolumes small;
  // A 120-byte volume cannot hold a header with a 100-character name.
  ArchiveWriter tiny(small.outputs.front());
  tiny.setVolumes({120, true, &small});
  tiny.begin();
  MemoryInput in(pattern(10));
  // The oversized header raises an error instead of being written.
  EXPECT_THROW(tiny.addFile(meta(std::string(100, 'n').c_str()), in, 10), std::runtime_error);
}

// A 900-byte stream block after a file in 600-byte volumes. It splits like file data, with split
// flags and per-part CRCs.
TEST_F(VolumeWriter, StreamBlockAfterItsFileSplitsLikeFileData) {
  MemoryVolumes volumes;
  ArchiveWriter writer(volumes.outputs.front());
  writer.setVolumes({600, true, &volumes});
  writer.begin();
  MemoryInput file(pattern(100)), stream(pattern(900));
  writer.addFile(meta("a.txt"), file, 100);
  // The four extra bytes must come back unchanged in every part.
  writer.addService(kServiceStream, {':', 0, 's', 0}, stream, 900);
  writer.finish();
  ASSERT_GE(volumes.outputs.size(), 2u);
  std::vector<uint8_t> joined;
  size_t parts = 0;
  for (size_t v = 0; v < volumes.outputs.size(); v++) {
    const Part p = readVolume(volumes.outputs[v].bytes, int(v));
    for (const Service& s : p.services) {
      EXPECT_EQ(s.extra, std::string(":\0s\0", 4));
      const bool last = (s.flags & kFileSplitAfter) == 0;
      // Parts that continue store the CRC of their own bytes; the last stores the CRC of the whole
      // stream.
      EXPECT_EQ(s.dataCrc, last ? crcOf(pattern(900)) : crcOf(s.data));
      EXPECT_EQ((s.flags & kFileSplitBefore) != 0, parts > 0);
      joined.insert(joined.end(), s.data.begin(), s.data.end());
      parts++;
    }
  }
  EXPECT_GE(parts, 2u);
  // The parts, joined in volume order, rebuild the stream.
  EXPECT_EQ(joined, pattern(900));
}
