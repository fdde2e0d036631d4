// What the writer makes, read back by the module's own reader, and the
// maker's list and test commands on it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "extract/extractor.h"
#include "extract/service_data.h"
#include "pack/archive_check.h"
#include "pack/archive_writer.h"
#include "pack/entry_name.h"
#include "unit/archive/reader_fixture.h"

namespace {

// Builds a LocalTime from its fields; the fraction is passed on unchanged.
LocalTime at(int y, int mo, int d, int h, int mi, int s, uint32_t fraction) {
  LocalTime t;
  t.year = y; t.month = mo; t.day = d; t.hour = h; t.minute = mi; t.second = s;
  t.fraction = fraction;
  return t;
}

std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

void expectSameTime(const HeaderTime& got, const LocalTime& want) {
  // Compares against the header form of the wanted time, so any rounding in headerTimeFromLocal
  // applies to both sides. An empty time ({}) only needs the present flag to match.
  const HeaderTime h = headerTimeFromLocal(want);
  EXPECT_EQ(got.present, h.present);
  if (!h.present) return;
  EXPECT_EQ(got.dosTime, h.dosTime);
  EXPECT_EQ(got.extra100ns, h.extra100ns);
}

class PackRoundTrip : public ArchiveTestBase {
 protected:
  // Opens the written bytes with the module's reader.
  void openWritten() {
    path = write("made.vyl", out.bytes);
    // A new reader bound to the test's command replaces any earlier one.
    reader.reset(new ArchiveReader(&command));
    ASSERT_TRUE(reader->openArchiveFile(path.c_str(), nullptr)) << errorLines();
  }
  // Reads every block up to the end block; returns the file headers.
  std::vector<FileHeader> walk() {
    std::vector<FileHeader> files;
    bool sawEnd = false;
    // The loop runs until readBlockHeader returns 0 or the end block appears; skipToNextBlock
    // moves past each block's data. A walk is expected to reach the end block with no errors and
    // exit code 0.
    while (reader->readBlockHeader()) {
      if (reader->currentType == BlockEnd) {
        sawEnd = true;
        break;
      }
      if (reader->currentType == BlockFile) files.push_back(reader->fileHeader);
      reader->skipToNextBlock();
    }
    EXPECT_TRUE(sawEnd);
    EXPECT_EQ(errorLines(), "");
    EXPECT_EQ(g_exit.code, 0);
    return files;
  }

  MemoryOutput out;
  ExtractCommand command;
  std::unique_ptr<ArchiveReader> reader;
  std::string path;
};

}  // namespace

TEST_F(PackRoundTrip, EntriesReadBackBehindAnExecutablePrefix) {
  // 5000 bytes are written before the archive, and the reader must report the archive starting
  // after them.
  const std::vector<uint8_t> prefix(5000, 0x4D);
  out.put(prefix.data(), prefix.size());
  ArchiveWriter w(out);
  w.begin();
  const std::string script = "Title=Caf\xC3\xA9\r\n";
  bool utf16 = false;
  // commentDataFromText sets utf16 to describe the form of data it returns, and addComment is
  // given that flag.
  const std::vector<uint8_t> commentData = commentDataFromText(script, &utf16);
  w.addComment(commentData, utf16, at(2024, 1, 1, 0, 0, 0, 0));

  struct Entry {
    std::string name;
    bool folder;
    std::string data;
    uint32_t attributes;
    LocalTime modified, created, accessed;
  };
  // Names use backslash separators and include a non-Latin folder, an empty file, and folders
  // added after the files they contain. Times include a leap day and a fraction just under a whole
  // second.
  const std::vector<Entry> entries = {
      {"d\\a.txt", false, "alpha", 0x21, at(2019, 12, 31, 23, 59, 59, 9999999),
       at(2001, 2, 3, 4, 5, 6, 1), at(2024, 6, 7, 8, 9, 10, 0x10000)},
      {"d\\\xE6\x97\xA5\xE6\x9C\xAC\\\xC3\xBC.txt", false, "unicode", 0x20,
       at(2010, 10, 10, 10, 10, 11, 1234500), {}, {}},
      {"d\\empty", false, "", 0x20, at(1999, 1, 1, 1, 1, 2, 0), {}, {}},
      {"d\\folder", true, "", 0x10, at(2020, 2, 29, 12, 0, 1, 500), {}, {}},
      {"d", true, "", 0x10, at(2021, 7, 8, 9, 10, 12, 7), {}, {}},
  };
  for (const Entry& e : entries) {
    EntryMeta m;
    m.name = e.name;
    m.attributes = e.attributes;
    m.modified = e.modified;
    m.created = e.created;
    m.accessed = e.accessed;
    if (e.folder) {
      w.addDirectory(m);
    } else {
      MemoryInput in(bytesOf(e.data));
      w.addFile(m, in, e.data.size());
    }
  }
  w.finish();

  openWritten();
  EXPECT_EQ(reader->archiveStart, 5000u);
  EXPECT_TRUE(reader->hasComment);
  const std::vector<FileHeader> files = walk();
  ASSERT_EQ(files.size(), entries.size());
  for (size_t i = 0; i < entries.size(); i++) {
    const Entry& e = entries[i];
    const FileHeader& h = files[i];
    SCOPED_TRACE(e.name);
    const std::u16string wide = utf8ToUtf16(e.name);
    // A header with a Unicode name is compared through its wide name; any other through the plain
    // name.
    if (h.flags & kFileUnicodeName) {
      EXPECT_EQ(std::u16string(h.wideName), wide);
    } else {
      EXPECT_EQ(std::string(h.name), e.name);
    }
    EXPECT_EQ(isDirectoryEntry(h), e.folder);
    EXPECT_EQ(h.attributes, e.attributes);
    EXPECT_EQ(h.unpackedSize, e.data.size());
    // Stored entries, so the packed size equals the data size.
    EXPECT_EQ(h.packedSize, e.data.size());
    EXPECT_EQ(h.method, kMethodStore);
    expectSameTime(h.times[TimeModified], e.modified);
    expectSameTime(h.times[TimeCreated], e.created);
    expectSameTime(h.times[TimeAccessed], e.accessed);
  }
  // The CP437 form of the Unicode name: unknown letters as '_', 0x81 for u-umlaut.
  EXPECT_EQ(std::string(files[1].name), std::string("d\\__\\\x81.txt"));

  char* text = nullptr;
  char16_t wideText[64] = {};
  // readComment hands back text allocated with new[], which the test frees with delete[].
  const size_t length = readComment(*reader, &text, wideText, 64);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(wideText), utf8ToUtf16(script));
  EXPECT_GT(length, 0u);
  delete[] text;
}

TEST_F(PackRoundTrip, LargeSizesReadBackWhole) {
  // Sizes at or above the 32-bit limit; the test expects kFileLarge even for exactly 0xFFFFFFFF.
  const uint64_t sizes[] = {5ull << 30, 0xFFFFFFFFull, 0x1FFFFFFFFull};
  ArchiveWriter w(out);
  w.begin();
  for (uint64_t size : sizes) {
    // A fake header: sizes as a huge file would have them, 3 bytes of data
    // so that the walk stays inside the file.
    EntryFields f;
    f.name = "big" + std::to_string(size);
    f.packedSize = 3;
    f.unpackedSize = size;
    f.times[TimeModified] = headerTimeFromLocal(at(2022, 1, 1, 0, 0, 0, 0));
    // addRaw writes the given fields as they are, followed by the 3 bytes of data.
    w.addRaw(f, reinterpret_cast<const uint8_t*>("abc"), 3);
  }
  w.finish();
  openWritten();
  const std::vector<FileHeader> files = walk();
  ASSERT_EQ(files.size(), 3u);
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(files[i].flags & kFileLarge, kFileLarge);
    EXPECT_EQ(files[i].unpackedSize, sizes[i]);
    EXPECT_EQ(files[i].packedSize, 3u);
  }
}

TEST_F(PackRoundTrip, TestCommandFindsDamagedEntries) {
  ArchiveWriter w(out);
  w.begin();
  for (const char* name : {"one.txt", "two.txt"}) {
    EntryMeta m;
    m.name = name;
    m.modified = at(2023, 3, 3, 3, 3, 3, 0);
    // 70000 bytes per file, so testing has to read each file's data in more than one copy.
    MemoryInput in(bytesOf(std::string(70000, name[0])));  // more than one copy buffer
    w.addFile(m, in, 70000);
  }
  w.finish();
  path = write("good.vyl", out.bytes);
  EXPECT_EQ(testArchive(path), PackExitOk);
  EXPECT_EQ(listArchive(path), PackExitOk);

  std::vector<uint8_t> damaged = out.bytes;
  // A single flipped bit leaves every header intact, so the test command reports a CRC failure
  // rather than a fatal error.
  damaged[damaged.size() - 7 - 100] ^= 0x01;  // inside two.txt's data
  EXPECT_EQ(testArchive(write("bad.vyl", damaged)), PackExitCrc);

  // Cut at 30000 bytes, inside one.txt's 70000 bytes of data; any result other than OK is
  // accepted.
  std::vector<uint8_t> cut(out.bytes.begin(), out.bytes.begin() + 30000);
  EXPECT_NE(testArchive(write("cut.vyl", cut)), PackExitOk);
  // Read but no archive: damaged (2); not there at all: cannot open (6).
  EXPECT_EQ(testArchive(write("none.vyl", bytesOf("not an archive"))), PackExitFatal);
  EXPECT_EQ(listArchive(write("none.vyl", bytesOf("not an archive"))), PackExitFatal);
  EXPECT_EQ(testArchive(path + ".absent"), PackExitOpen);
}
