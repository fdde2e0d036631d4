#include "archive/archive_reader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "unit/archive/archive_bytes.h"
#include "unit/archive/reader_fixture.h"
#include "extract/extractor.h"
#include "extract/service_data.h"
#include "util/strings.h"

namespace {

class ArchiveReaderTest : public ArchiveTestBase {
 protected:
  // Opens bytes written to a file; the reader stays open for inspection.
  // Opening already reads the first blocks (comment and volume checks), so
  // what those show is cleared: the tests look at the reads that follow.
  bool open(const std::vector<uint8_t>& bytes, bool tolerate = false) {
    reader.reset();  // Windows does not let us rewrite a file still open
    path = write("a.vyl", bytes);
    reader.reset(new ArchiveReader(&command));
    if (!reader->file.openOrReport(path.c_str())) return false;
    bool ok = reader->openArchive(tolerate);
    openLines = errorLines();
    openExit = g_exit.code;
    ui.lines.clear();
    resetExitState();
    return ok;
  }
  std::u16string wide(const char16_t* w) { return std::u16string(w); }

  ExtractCommand command;
  std::unique_ptr<ArchiveReader> reader;
  std::string path;
  std::string openLines;
  int openExit = 0;
};

TEST_F(ArchiveReaderTest, FindsTheMarkerAtTheStartOrBehindAPrefix) {
  struct Case {
    size_t prefix;
    bool found;
  };
  // The search starts after the first 7 bytes and the marker must lie
  // inside the 524 272 bytes that follow them.
  const Case cases[] = {{0, true}, {3, false}, {7, true}, {4096, true}, {kMarkerSearchLimit, true},
                        {kMarkerSearchLimit + 1, false}};
  for (const Case& c : cases) {
    ArchiveBytes a;
    a.prefix(c.prefix).start().file("x.txt", "hello").endBlock();
    EXPECT_EQ(c.found, open(a.bytes)) << c.prefix;
    if (c.found) {
      EXPECT_EQ(c.prefix, reader->archiveStart);
      ASSERT_GT(reader->readBlockHeader(), 0u);
      EXPECT_EQ(BlockFile, reader->currentType);
      EXPECT_STREQ("x.txt", reader->fileHeader.name);
    }
  }
}

TEST_F(ArchiveReaderTest, NotAnArchiveReports120) {
  path = write("plain.txt", bytesOf(std::string(3000, 'x')));
  ArchiveReader r;
  EXPECT_FALSE(r.openArchiveFile(path.c_str(), nullptr));
  EXPECT_EQ("The archive is either in unknown format or damaged\n", errorLines());
  EXPECT_FALSE(r.file.isOpen());
}

TEST_F(ArchiveReaderTest, MainBlockChecksumIsToleratedOnlyWhenAsked) {
  ArchiveBytes a;
  a.marker().mainBlock(0, true).file("x", "1");
  EXPECT_FALSE(open(a.bytes, false));
  EXPECT_TRUE(open(a.bytes, true));
  EXPECT_EQ("The archive header is corrupt\n", openLines);
}

TEST_F(ArchiveReaderTest, DamagedMainHeaderIsShownOncePerRun) {
  // The module reads its script and then extracts: two opens of one file.
  ArchiveBytes a;
  a.prefix(100).marker().mainBlock(0, true).file("x", "1");
  path = write("m.exe", a.bytes);
  size_t length = 0;
  resetExitState();
  delete[] readArchiveComment(path.c_str(), &length);
  ArchiveReader r;
  ASSERT_TRUE(r.file.openOrReport(path.c_str()));
  EXPECT_TRUE(r.openArchive(true));
  EXPECT_EQ("The archive header is corrupt\n"
            "The archive is either in unknown format or damaged\n",
            errorLines());

  // Another archive, or the same one after a reset, is reported again.
  ui.lines.clear();
  std::string other = write("n.exe", a.bytes);
  ArchiveReader second;
  ASSERT_TRUE(second.file.openOrReport(other.c_str()));
  EXPECT_TRUE(second.openArchive(true));
  resetExitState();
  ArchiveReader third;
  ASSERT_TRUE(third.file.openOrReport(other.c_str()));
  EXPECT_TRUE(third.openArchive(true));
  EXPECT_EQ("The archive header is corrupt\nThe archive header is corrupt\n", errorLines());
}

TEST_F(ArchiveReaderTest, MainFlagsAndEncryptionVersion) {
  ArchiveBytes a;
  a.start(kMainSolid | kMainVolume | kMainFirstVolume).file("x", "1");
  ASSERT_TRUE(open(a.bytes));
  EXPECT_TRUE(reader->isSolid);
  EXPECT_TRUE(reader->isVolume);
  EXPECT_FALSE(reader->notFirstVolume);
  EXPECT_STREQ(path.c_str(), reader->firstVolumeName);

  // Encryption version 37 is too new: warning, not opened.
  ArchiveBytes b;
  b.marker().rawBlock(BlockMain, kMainCryptVersion, {0, 0, 0, 0, 0, 0, 37});
  EXPECT_FALSE(open(b.bytes));
  EXPECT_EQ(1, openExit);
}

TEST_F(ArchiveReaderTest, LaterVolumeKeepsFirstVolumeNameEmpty) {
  ArchiveBytes a;
  a.start(kMainVolume).file("x", "1", kFileSplitBefore);
  ASSERT_TRUE(open(a.bytes));
  EXPECT_TRUE(reader->notFirstVolume);
  EXPECT_STREQ("", reader->firstVolumeName);
}

TEST_F(ArchiveReaderTest, NamesInAllThreeEncodings) {
  ArchiveBytes a;
  a.start();
  a.file("dir/sub\\plain.txt", "1");
  TestEntry utf8;
  utf8.flags = kFileUnicodeName;
  utf8.name = bytesOf("d/\xC3\xA9t\xC3\xA9.txt");  // "été"
  a.entry(utf8);
  // Packed form: 8-bit "ab?", then high byte 0x04, flags 11 01 00 00:
  // 'a','b' from the 8-bit name by a run, then U+0416 from the high byte.
  TestEntry packed;
  packed.flags = kFileUnicodeName;
  packed.name = {'a', 'b', '?', 0, 0x04, 0xD0, 0x00, 0x16};
  a.entry(packed);
  // A Unicode flag with nothing decodable: the flag goes.
  TestEntry empty;
  empty.flags = kFileUnicodeName;
  empty.name = {'z', 0};
  a.entry(empty);
  ASSERT_TRUE(open(a.bytes));

  ASSERT_GT(reader->readBlockHeader(), 0u);
  EXPECT_STREQ("dir\\sub\\plain.txt", reader->fileHeader.name);
  EXPECT_EQ(u"", wide(reader->fileHeader.wideName));
  reader->skipToNextBlock();

  ASSERT_GT(reader->readBlockHeader(), 0u);
  EXPECT_EQ(u"d\\\u00E9t\u00E9.txt", wide(reader->fileHeader.wideName));
  EXPECT_TRUE(reader->fileHeader.flags & kFileUnicodeName);
  // The 8-bit form is the OEM form of the same name (code page 437: 0x82).
  EXPECT_STREQ("d\\\x82t\x82.txt", reader->fileHeader.name);
  reader->skipToNextBlock();

  ASSERT_GT(reader->readBlockHeader(), 0u);
  EXPECT_STREQ("ab?", reader->fileHeader.name);
  EXPECT_EQ(u"ab\u0416", wide(reader->fileHeader.wideName));
  reader->skipToNextBlock();

  ASSERT_GT(reader->readBlockHeader(), 0u);
  EXPECT_STREQ("z", reader->fileHeader.name);
  EXPECT_FALSE(reader->fileHeader.flags & kFileUnicodeName);
}

TEST_F(ArchiveReaderTest, OverlongNamesAreClippedAndTheWalkGoesOn) {
  ArchiveBytes a;
  a.start().file(std::string(6000, 'n'), "x");
  TestEntry utf8;
  utf8.flags = kFileUnicodeName;
  for (int i = 0; i < 3000; i++) utf8.name.insert(utf8.name.end(), {0xE4, 0xB8, 0xAD});
  a.entry(utf8).file("after", "y");
  ASSERT_TRUE(open(a.bytes));
  ASSERT_GT(reader->readBlockHeader(), 0u);
  EXPECT_EQ(kNameChars - 1, std::strlen(reader->fileHeader.name));
  reader->skipToNextBlock();
  ASSERT_GT(reader->readBlockHeader(), 0u);
  EXPECT_EQ(1023u, std::u16string(reader->fileHeader.wideName).size());
  reader->skipToNextBlock();
  ASSERT_GT(reader->readBlockHeader(), 0u);
  EXPECT_STREQ("after", reader->fileHeader.name);
  EXPECT_EQ(0, g_exit.code);
}

TEST(PackedUnicodeName, RunsStopAt1024UnitsWithTheLastReplacedByTheTerminator) {
  std::vector<uint8_t> name8(1100, 'q');
  // High byte 0x01; flags 0xFF (four runs of type 3); runs of 129 units
  // with delta 1 ("r" + 0x100 = U+0172) until the output is full.
  std::vector<uint8_t> packed = {0x01};
  for (int group = 0; group < 3; group++) {
    packed.push_back(0xFF);
    for (int k = 0; k < 4; k++) {
      packed.push_back(0x80 | 127);
      packed.push_back(1);
    }
  }
  char16_t out[kNameChars];
  size_t n = decodePackedUnicodeName(name8.data(), name8.size(), packed.data(), packed.size(), out);
  EXPECT_EQ(kNameChars - 1, n);
  EXPECT_EQ(char16_t(0x172), out[0]);
  EXPECT_EQ(char16_t(0x172), out[1022]);
  EXPECT_EQ(0, out[1023]);

  // Plain copies of the 8-bit name and every other unit form.
  const uint8_t small8[] = {'a', 'b', 'c', 'd', 'e', 'f'};
  const uint8_t forms[] = {0x30, 0x1B, 'x', 'y', 0x41, 0x01, 0x00};
  // flags 0x1B = 00 01 10 11: 'x'; 'y' + 0x3000; 0x0141; a run of 2 taken
  // from the 8-bit name at the current position.
  size_t m = decodePackedUnicodeName(small8, 6, forms, sizeof forms, out);
  EXPECT_EQ(std::u16string(u"x\u3079\u0141de"), std::u16string(out, m));
}

TEST_F(ArchiveReaderTest, SizesUnknownAndLarge) {
  ArchiveBytes a;
  a.start();
  TestEntry unknown;
  unknown.name = bytesOf("u");
  unknown.autoSizes = false;
  unknown.unpackedLow = 0xFFFFFFFFu;
  a.entry(unknown);
  TestEntry large;
  large.name = bytesOf("big");
  large.flags = kFileLarge;
  large.autoSizes = false;
  large.packedLow = 0;
  large.unpackedLow = 5;
  large.unpackedHigh = 2;
  a.entry(large);
  ASSERT_TRUE(open(a.bytes));
  ASSERT_GT(reader->readBlockHeader(), 0u);
  EXPECT_EQ(kUnknownUnpackedSize, reader->fileHeader.unpackedSize);
  EXPECT_EQ(0x7FFFFFFFu, reader->fileHeader.unpackedHigh);
  reader->skipToNextBlock();
  ASSERT_GT(reader->readBlockHeader(), 0u);
  EXPECT_EQ((uint64_t(2) << 32) + 5, reader->fileHeader.unpackedSize);
  EXPECT_STREQ("big", reader->fileHeader.name);
}

TEST_F(ArchiveReaderTest, PartialChecksumCoversOnlyTheParsedFields) {
  for (bool partial : {true, false}) {
    resetExitState();
    ui.lines.clear();
    ArchiveBytes a;
    a.start();
    TestEntry e;
    e.name = bytesOf("p.txt");
    e.data = bytesOf("data");
    e.flags = partial ? kFilePartialChecksum : 0;
    e.unparsedTail = {1, 2, 3, 4};
    // Without the flag the checksum still covers only the parsed part, so
    // the header reads as corrupt.
    if (!partial) {
      e.flags = kFilePartialChecksum;
      ArchiveBytes probe;
      probe.entry(e);
      std::vector<uint8_t> h = probe.bytes;
      putLe16(&h[3], 0);  // clear the flag, keep the partial checksum
      a.raw(h);
    } else {
      a.entry(e);
    }
    ASSERT_TRUE(open(a.bytes));
    ASSERT_GT(reader->readBlockHeader(), 0u) << partial;
    EXPECT_STREQ("p.txt", reader->fileHeader.name);
    EXPECT_EQ(partial ? 0 : 1, g_exit.code);
    EXPECT_EQ(partial ? "" : "The file \"p.txt\" header is corrupt\n", errorLines());
    EXPECT_EQ(reader->fileHeader.checksum == reader->computedHeaderCrc, partial);
  }
}

TEST_F(ArchiveReaderTest, CorruptFileHeaderIsStillUsed) {
  ArchiveBytes a;
  a.start();
  TestEntry e;
  e.name = bytesOf("bad.txt");
  e.data = bytesOf("payload");
  e.breakChecksum = true;
  a.entry(e).file("next.txt", "n");
  ASSERT_TRUE(open(a.bytes));
  ASSERT_GT(reader->readBlockHeader(), 0u);
  EXPECT_EQ("The file \"bad.txt\" header is corrupt\n", errorLines());
  EXPECT_EQ(1, g_exit.code);
  EXPECT_TRUE(reader->brokenHeader);
  reader->skipToNextBlock();
  ASSERT_GT(reader->readBlockHeader(), 0u);
  EXPECT_STREQ("next.txt", reader->fileHeader.name);
}

TEST_F(ArchiveReaderTest, ImpossibleHeadersEndTheWalk) {
  struct Case {
    const char* what;
    std::vector<uint8_t> block;  // after the main block
    int exitCode;
    const char* line;
  };
  std::vector<uint8_t> tooShort = {0, 0, BlockFile, 0, 0, 6, 0};
  std::vector<uint8_t> truncated = ArchiveBytes().file("cut.txt", "0123456789").bytes;
  truncated.resize(20);
  // A 64-bit packed size that wraps the next position back onto this one.
  TestEntry wrap;
  wrap.name = bytesOf("x");
  wrap.flags = kFileLarge;
  wrap.autoSizes = false;
  wrap.packedHigh = 0xFFFFFFFFu;
  wrap.packedLow = 0u - uint32_t(kEntryLargeSize + 1);
  std::vector<uint8_t> noProgress = ArchiveBytes().entry(wrap).bytes;
  const Case cases[] = {
      {"length below 7", tooShort, 3, "The file \"???\" header is corrupt\n"},
      {"cut inside a header", truncated, 1, "Unexpected end of archive\n"},
      {"next block not after this one", noProgress, 3, "The file \"???\" header is corrupt\n"},
  };
  for (const Case& c : cases) {
    resetExitState();
    ui.lines.clear();
    ArchiveBytes a;
    a.start().raw(c.block);
    ASSERT_TRUE(open(a.bytes)) << c.what;
    EXPECT_EQ(0u, reader->readBlockHeader()) << c.what;
    EXPECT_EQ(c.exitCode, g_exit.code) << c.what;
    EXPECT_EQ(c.line, errorLines()) << c.what;
  }
}

TEST_F(ArchiveReaderTest, DataRunningPastTheEndIsAnUnexpectedEnd) {
  ArchiveBytes a;
  a.start();
  TestEntry e;
  e.name = bytesOf("x");
  e.autoSizes = false;
  e.packedLow = 1000;
  e.unpackedLow = 1000;
  a.entry(e);
  ASSERT_TRUE(open(a.bytes));
  ASSERT_GT(reader->readBlockHeader(), 0u);
  reader->skipToNextBlock();
  EXPECT_EQ(0u, reader->readBlockHeader());
  EXPECT_EQ("Unexpected end of archive\n", errorLines());
  EXPECT_EQ(1, g_exit.code);
  // A clean end (no end block) says nothing.
  resetExitState();
  ui.lines.clear();
  ASSERT_TRUE(open(ArchiveBytes().start().file("y", "1").bytes));
  ASSERT_GT(reader->readBlockHeader(), 0u);
  reader->skipToNextBlock();
  EXPECT_EQ(0u, reader->readBlockHeader());
  EXPECT_EQ("", errorLines());
  EXPECT_EQ(0, g_exit.code);
}

TEST_F(ArchiveReaderTest, SkippedBlocksAndFinding) {
  ArchiveBytes a;
  a.start()
      .rawBlock(0x78, kFlagLongBlock, {3, 0, 0, 0}, {9, 9, 9})
      .rawBlock(BlockOldComment, 0, {0, 0, 0, 0, 0, 0})
      .service("RR", "recovery")
      .file("f.txt", "1")
      .service("STM", "stream")
      .endBlock()
      .file("after-end", "2");
  ASSERT_TRUE(open(a.bytes));
  uint64_t start = reader->file.tell();
  EXPECT_GT(reader->findBlockOfType(BlockFile), 0u);
  EXPECT_STREQ("f.txt", reader->fileHeader.name);
  reader->file.seek(int64_t(start), SeekStart);
  EXPECT_GT(reader->findServiceBlock("STM"), 0u);
  EXPECT_EQ(std::string("stream").size(), reader->serviceHeader.packedSize);
  reader->file.seek(int64_t(start), SeekStart);
  // The end block ends a search for anything else.
  EXPECT_EQ(0u, reader->findServiceBlock("ACL"));
  EXPECT_EQ(BlockEnd, reader->currentType);
  EXPECT_EQ("", errorLines());
}

TEST_F(ArchiveReaderTest, ExtendedTimesAndServiceExtraData) {
  ArchiveBytes a;
  a.start();
  TestEntry e;
  e.name = bytesOf("t");
  e.flags = kFileExtendedTime;
  HeaderTime times[4] = {{true, e.dosTime, 12345678}, {true, 0x4A000000, 1}, {}, {}};
  uint8_t ext[32];
  size_t n = writeExtendedTime(times, ext);
  e.afterName.assign(ext, ext + n);
  a.entry(e);
  TestEntry stm;
  stm.type = BlockService;
  stm.name = bytesOf("STM");
  stm.afterName = {':', 0, 's', 0};
  a.entry(stm);
  ASSERT_TRUE(open(a.bytes));
  ASSERT_GT(reader->readBlockHeader(), 0u);
  const FileHeader& h = reader->fileHeader;
  EXPECT_EQ(12345678u, h.times[TimeModified].extra100ns);
  EXPECT_EQ(0x4A000000u, h.times[TimeCreated].dosTime);
  EXPECT_EQ(1u, h.times[TimeCreated].extra100ns);
  EXPECT_FALSE(h.times[TimeAccessed].present);
  EXPECT_EQ(0, g_exit.code);
  reader->skipToNextBlock();
  ASSERT_GT(reader->readBlockHeader(), 0u);
  ASSERT_EQ(4u, reader->serviceHeader.extraSize);
  EXPECT_EQ(':', reader->serviceHeader.extraData[0]);
}

TEST_F(ArchiveReaderTest, AttributesOfOldVersionsAndUnknownHosts) {
  ArchiveBytes a;
  a.start();
  TestEntry old;
  old.name = bytesOf("olddir");
  old.formatVersion = 15;
  old.attributes = kDosAttrDirectory;
  a.entry(old);
  TestEntry alien;
  alien.name = bytesOf("alien");
  alien.hostSystem = 9;
  alien.attributes = 0x81ED;
  a.entry(alien);
  ASSERT_TRUE(open(a.bytes));
  ASSERT_GT(reader->readBlockHeader(), 0u);
  EXPECT_TRUE(reader->fileIsDirectory());
  reader->skipToNextBlock();
  ASSERT_GT(reader->readBlockHeader(), 0u);
  EXPECT_EQ(kDosAttrArchive, reader->fileHeader.attributes);
}

class ArchiveCommentTest : public ArchiveTestBase {
 protected:
  std::string comment(const std::vector<uint8_t>& bytes, size_t* length) {
    std::string p = write("c.exe", bytes);
    char* text = readArchiveComment(p.c_str(), length);
    std::string out = text ? std::string(text, *length) : "<none>";
    delete[] text;
    return out;
  }
};

TEST_F(ArchiveCommentTest, CommentForms) {
  size_t length = 0;
  EXPECT_EQ(";The script\r\nPath=x",
            comment(ArchiveBytes().prefix(300).start().comment(";The script\r\nPath=x").file("f", "1").bytes,
                    &length));
  EXPECT_EQ(19u, length);

  // UTF-16 text (service flag 1), cut at its first zero.
  TestEntry w;
  w.type = BlockService;
  w.name = bytesOf("CMT");
  w.attributes = kCommentUtf16;
  w.data = {'H', 0, 0xE9, 0, 0, 0, 'x', 0};
  char ansi[16];
  ASSERT_TRUE(wideToAnsi(u"H\u00E9", ansi, sizeof ansi));  // the system's 8-bit form
  EXPECT_EQ(ansi, comment(ArchiveBytes().start().entry(w).bytes, &length));

  EXPECT_EQ("<none>", comment(ArchiveBytes().start().file("f", "1").bytes, &length));
  EXPECT_EQ("", errorLines());
  EXPECT_EQ(0u, length);
}

TEST_F(ArchiveCommentTest, DamagedOrOldCommentsGiveNoText) {
  size_t length = 0;
  // Wrong data CRC: no comment, exit code 3, nothing shown.
  EXPECT_EQ("<none>", comment(ArchiveBytes().start().comment("text", true).bytes, &length));
  EXPECT_EQ(3, g_exit.code);
  EXPECT_EQ("", errorLines());

  // A broken header renames the block: it is no comment any more.
  TestEntry broken;
  broken.type = BlockService;
  broken.name = bytesOf("CMT");
  broken.data = bytesOf("text");
  broken.breakChecksum = true;
  EXPECT_EQ("<none>", comment(ArchiveBytes().start().entry(broken).bytes, &length));

  // Old-style comment inside the main header: known to exist, never shown;
  // the first block after it is still found.
  ui.lines.clear();
  ArchiveBytes old;
  // Only the 13 fixed bytes of such a main header are read and checked.
  old.marker().rawBlock(BlockMain, kMainOldComment,
                        {0, 0, 0, 0, 0, 0, /* old comment block */ 0, 0, BlockOldComment, 0, 0,
                         13, 0, 5, 0, 29, '0', 0, 0},
                        {}, kMainHeaderSize);
  old.file("after.txt", "1");
  std::string p = write("old.vyl", old.bytes);
  ArchiveReader r;
  ASSERT_TRUE(r.openArchiveFile(p.c_str(), nullptr));
  EXPECT_TRUE(r.hasComment);
  char* text = nullptr;
  EXPECT_EQ(0u, readComment(r, &text));
  EXPECT_EQ(nullptr, text);
  ASSERT_GT(r.readBlockHeader(), 0u);
  EXPECT_STREQ("after.txt", r.fileHeader.name);
}

TEST_F(ArchiveCommentTest, ModuleWithoutArchiveShows120) {
  size_t length = 7;
  EXPECT_EQ("<none>", comment(std::vector<uint8_t>(5000, 0x4D), &length));
  EXPECT_EQ(0u, length);
  EXPECT_EQ("The archive is either in unknown format or damaged\n", errorLines());
}

// Every prefix of a valid archive, and every single-byte corruption of its
// headers, is read without a crash and without looping.
TEST_F(ArchiveReaderTest, TruncatedAndCorruptedArchivesNeverCrash) {
  ArchiveBytes a;
  a.prefix(64).start().comment("script").folder("d").file("d\\f.txt", "content").endBlock();
  const std::vector<uint8_t> good = a.bytes;
  // A damaged main flag may announce encrypted headers: a password known in
  // advance keeps the prompt (and its cancel, which ends the run) away.
  std::snprintf(g_options.password, sizeof g_options.password, "pw");
  auto walk = [&](const std::vector<uint8_t>& bytes) {
    resetExitState();
    ui.lines.clear();
    if (!open(bytes, true)) return;
    for (int guard = 0; guard < 100; guard++) {
      if (!reader->file.isOpen() || !reader->readBlockHeader()) return;
      reader->skipToNextBlock();
    }
    ADD_FAILURE() << "the walk did not end at " << reader->currentBlockPosition << " type "
                  << reader->currentType << " next " << reader->nextBlockPosition;
  };
  for (size_t cut = 0; cut < good.size(); cut++) {
    walk(std::vector<uint8_t>(good.begin(), good.begin() + cut));
  }
  for (size_t at = 64; at < good.size(); at++) {
    for (uint8_t v : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x07)}) {
      std::vector<uint8_t> bad = good;
      bad[at] = v;
      walk(bad);
    }
  }
}

}  // namespace
