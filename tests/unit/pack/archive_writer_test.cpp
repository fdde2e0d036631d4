// Byte layout of what the archive writer emits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pack/archive_writer.h"
#include "pack/entry_name.h"

namespace {

// An independent bitwise CRC-32, so the checks do not lean on the code
// under test.
uint32_t refCrc(const uint8_t* p, size_t n) {
  // The register starts at all ones and is inverted at the end, and each byte is folded in low bit
  // first with the reflected polynomial 0xEDB88320, so an input of zero length gives 0.
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) {
    c ^= p[i];
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return ~c;
}
uint32_t refCrc(const std::string& s) {
  return refCrc(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}
// Little-endian 16-bit read; the caller must keep at + 1 inside the vector.
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}
std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Checks the common head of the block at `at` and returns its length.
size_t checkHead(const std::vector<uint8_t>& b, size_t at, uint8_t type) {
  // Every block starts with a 7-byte head: a 2-byte checksum, the type at +2, the flags at +3 and
  // the total block length at +5, so a length below 7 cannot be valid.
  EXPECT_EQ(b[at + 2], type);
  const size_t length = le16(b, at + 5);
  EXPECT_GE(length, 7u);
  EXPECT_LE(at + length, b.size());
  // The checksum is the low 16 bits of a CRC-32 over the block from its type byte to its end,
  // which is length - 2 bytes; for the 13-byte main block that is the 11 bytes starting at offset
  // 9.
  EXPECT_EQ(le16(b, at), uint16_t(refCrc(&b[at + 2], length - 2))) << "checksum of block at " << at;
  return length;
}

// Reference decoder of the packed Unicode name form, straight from the
// format's description.
std::u16string unpackName(const std::vector<uint8_t>& n, const std::vector<uint8_t>& e) {
  // e[0] is the shared high byte h, and a flags byte supplies four 2-bit modes, read from the top.
  // Mode 0 takes one byte with high byte 0, mode 1 takes one byte with high byte h, and mode 2
  // takes two little-endian bytes. In mode 3, a run byte r without its top bit copies r + 2 bytes
  // of the 8-bit name from position j. With its top bit set, it adds the next byte d to those
  // bytes and uses high byte h for (r & 0x7F) + 2 units. For example, r = 0x05 copies 7 units.
  std::u16string out;
  size_t i = 1, j = 0;
  const uint8_t h = e[0];
  uint8_t f = 0;
  int bits = 0;
  auto nAt = [&](size_t k) -> uint8_t { return k < n.size() ? n[k] : 0; };
  // Decoding stops when the encoded bytes run out or 1024 units have been produced; nAt yields 0
  // past the end of the 8-bit name.
  while (i < e.size() && j < 1024) {
    if (bits == 0) {
      f = e[i++];
      bits = 8;
    }
    switch (f >> 6) {
      case 0: out.push_back(e[i++]); j++; break;
      case 1: out.push_back(char16_t(e[i++] + 256 * h)); j++; break;
      case 2: out.push_back(char16_t(e[i] + 256 * e[i + 1])); i += 2; j++; break;
      case 3: {
        uint8_t r = e[i++];
        if (r & 0x80) {
          uint8_t d = e[i++];
          for (int c = (r & 0x7F) + 2; c > 0 && j < 1024; c--, j++)
            out.push_back(char16_t(uint8_t(nAt(j) + d) + 256 * h));
        } else {
          for (int c = r + 2; c > 0 && j < 1024; c--, j++) out.push_back(nAt(j));
        }
        break;
      }
    }
    // After four modes, bits reaches 0 and the next pass reads a fresh flags byte.
    f = uint8_t(f << 2);
    bits -= 2;
  }
  return out;
}

LocalTime makeTime(int y, int mo, int d, int h, int mi, int s, uint32_t fraction) {
  LocalTime t;
  t.year = y; t.month = mo; t.day = d; t.hour = h; t.minute = mi; t.second = s;
  t.fraction = fraction;
  return t;
}

}  // namespace

TEST(PackWriter, EmptyArchiveIsMarkerMainAndEndBlock) {
  MemoryOutput out;
  ArchiveWriter w(out);
  w.begin();
  w.finish();
  const std::vector<uint8_t>& b = out.bytes;
  const uint8_t marker[7] = {'V', 'y', 'l', '!', 0x1A, 0x07, 0x00};
  // 7 marker bytes, a 13-byte main block and a 7-byte end block make 27 bytes in all.
  ASSERT_EQ(b.size(), 7u + 13u + 7u);
  EXPECT_EQ(0, std::memcmp(b.data(), marker, 7));
  EXPECT_EQ(checkHead(b, 7, 0x73), 13u);
  EXPECT_EQ(le16(b, 7 + 3), 0);   // no flags: not a volume, no old comment, not solid
  EXPECT_EQ(le16(b, 7 + 7), 0);   // reserved
  EXPECT_EQ(le32(b, 7 + 9), 0u);  // authPosition
  // The end block starts at 20, which is 7 + 13.
  EXPECT_EQ(checkHead(b, 20, 0x7B), 7u);
  EXPECT_EQ(le16(b, 20 + 3), 0);
}

TEST(PackWriter, ArchiveFollowsAnExecutablePrefix) {
  MemoryOutput out;
  const std::vector<uint8_t> prefix(1000, 0x90);
  out.put(prefix.data(), prefix.size());
  ArchiveWriter w(out);
  w.begin();
  w.finish();
  // The 1000 prefix bytes are already in the output before the writer is made; archiveStart
  // reports where the marker begins, and the main block follows 7 bytes later.
  EXPECT_EQ(w.archiveStart(), 1000u);
  EXPECT_EQ(out.bytes[1000], 'V');
  checkHead(out.bytes, 1007, 0x73);
}

TEST(PackWriter, StoredFileBlockLayout) {
  MemoryOutput out;
  ArchiveWriter w(out);
  w.begin();
  EntryMeta meta;
  meta.name = "dir\\hello.txt";
  meta.attributes = 0x21;
  // 2005-06-07 08:09:11.1234567: MS-DOS time 0x32C74125 (08:09:10) plus
  // the odd second and a three-byte fraction.
  meta.modified = makeTime(2005, 6, 7, 8, 9, 11, 1234567);
  meta.accessed = makeTime(2005, 6, 7, 8, 9, 10, 0);
  MemoryInput in(bytesOf("hello"));
  w.addFile(meta, in, 5);
  w.finish();
  const std::vector<uint8_t>& b = out.bytes;
  // The file block comes straight after the main block.
  const size_t at = 20;
  const size_t len = checkHead(b, at, 0x74);
  EXPECT_EQ(le16(b, at + 3), 0x8000 | 0x1000);  // data follows; extended time
  EXPECT_EQ(le32(b, at + 7), 5u);               // packed
  EXPECT_EQ(le32(b, at + 11), 5u);              // unpacked
  EXPECT_EQ(b[at + 15], 2);                     // Windows attributes
  EXPECT_EQ(le32(b, at + 16), refCrc("hello"));
  EXPECT_EQ(le32(b, at + 20), 0x32C74125u);
  // Byte 24 holds the format version and byte 25 the method; '0' is the stored method, which the
  // writer also falls back to in DataThatDoesNotShrinkIsStored.
  EXPECT_EQ(b[at + 24], 29);
  EXPECT_EQ(b[at + 25], '0');
  EXPECT_EQ(le16(b, at + 26), 13);
  EXPECT_EQ(le32(b, at + 28), 0x21u);
  EXPECT_EQ(std::string(b.begin() + at + 32, b.begin() + at + 45), "dir\\hello.txt");
  // Extended time: modified 0xF (present, +1 s, 3 bytes), created absent,
  // accessed 0x8 (present, MS-DOS time follows, no fraction).
  const std::vector<uint8_t> ext = {0x80, 0xF0, 0x87, 0xD6, 0x12, 0x25, 0x41, 0xC7, 0x32};
  // The header is 32 fixed bytes, 13 name bytes and 9 extended-time bytes, 54 in all. In ext,
  // 0xF080 is the flags word, 0x87 0xD6 0x12 is the fraction 0x12D687 = 1234567, and the last four
  // bytes are the accessed MS-DOS time 0x32C74125.
  ASSERT_EQ(len, 32u + 13u + ext.size());
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + at + 45, b.begin() + at + len), ext);
  // Stored data follows the header unchanged.
  EXPECT_EQ(std::string(b.begin() + at + len, b.begin() + at + len + 5), "hello");
  checkHead(b, at + len + 5, 0x7B);
}

TEST(PackWriter, FoldersAndEmptyFiles) {
  MemoryOutput out;
  ArchiveWriter w(out);
  w.begin();
  EntryMeta dir;
  dir.name = "empty";
  dir.modified = makeTime(2020, 1, 2, 3, 4, 6, 0);
  w.addDirectory(dir);
  // The directory block's length is read before the file is added, so the file block's offset is
  // known.
  const size_t dirLen = le16(out.bytes, 20 + 5);
  EntryMeta file = dir;
  file.name = "empty\\zero.bin";
  file.attributes = 0x20;
  MemoryInput nothing({});
  w.addFile(file, nothing, 0);
  w.finish();
  const std::vector<uint8_t>& b = out.bytes;
  checkHead(b, 20, 0x74);
  EXPECT_EQ(le16(b, 20 + 3) & 0x00E0, 0x00E0);
  EXPECT_EQ(le32(b, 20 + 28) & 0x10, 0x10u);
  EXPECT_EQ(le32(b, 20 + 7), 0u);
  const size_t fileAt = 20 + dirLen;
  const size_t fileLen = checkHead(b, fileAt, 0x74);
  EXPECT_EQ(le16(b, fileAt + 3) & 0x00E0, 0);
  EXPECT_EQ(le32(b, fileAt + 7), 0u);
  // refCrc of zero bytes is also 0.
  EXPECT_EQ(le32(b, fileAt + 16), 0u);  // CRC-32 of nothing
  checkHead(b, fileAt + fileLen, 0x7B);
}

TEST(PackWriter, UnicodeNamesCarryCp437FormAndPackedUtf16) {
  struct Case {
    const char* utf8;
    std::vector<uint8_t> oem;
  };
  // 600 + 1 + 422 = 1023 UTF-16 units, just under the 1024 that encodeEntryName rejects; its 8-bit
  // form is not compared.
  const std::string longMixed = std::string(600, 'a') + "\xC3\xA9" + std::string(422, 'b');
  const Case cases[] = {
      {"caf\xC3\xA9.txt", {'c', 'a', 'f', 0x82, '.', 't', 'x', 't'}},
      {"\xCE\xA9", {0xEA}},                                           // Greek capital omega
      {"\xE6\x97\xA5\xE6\x9C\xAC\\a.txt", {'_', '_', '\\', 'a', '.', 't', 'x', 't'}},
      {"\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB-\xD0\xB4", {'_', '_', '_', '_', '-', '_'}},
      {"\xF0\x9F\x98\x80.png", {'_', '_', '.', 'p', 'n', 'g'}},       // beyond the BMP
      {longMixed.c_str(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.utf8).substr(0, 40));
    EntryFields f;
    f.name = c.utf8;
    f.times[0] = headerTimeFromLocal(makeTime(2021, 5, 6, 7, 8, 9, 0));
    const std::vector<uint8_t> h = buildEntryHeader(f);
    // Flag 0x0200 marks a header whose name field carries a Unicode form.
    EXPECT_EQ(le16(h, 3) & 0x0200, 0x0200);
    const size_t nameLen = le16(h, 26);
    // The name field holds the 8-bit form, a zero byte, then the packed UTF-16 form; unpackName
    // rebuilds the full name from both parts. Each unit that cannot be mapped appears as '_', so
    // the emoji's surrogate pair gives two of them.
    const std::vector<uint8_t> field(h.begin() + 32, h.begin() + 32 + nameLen);
    auto zero = std::find(field.begin(), field.end(), 0);
    ASSERT_NE(zero, field.end());
    const std::vector<uint8_t> oem(field.begin(), zero);
    if (!c.oem.empty()) {
      EXPECT_EQ(oem, c.oem);
    }
    const std::vector<uint8_t> packed(zero + 1, field.end());
    EXPECT_EQ(unpackName(oem, packed), utf8ToUtf16(c.utf8));
  }
}

TEST(PackWriter, PackedNamesUseRunsAndStayCompact) {
  // Mostly Cyrillic: the common high byte makes each unit one byte.
  const std::string cyr = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // 6 letters
  const std::u16string wide = utf8ToUtf16(cyr);
  const std::vector<uint8_t> oem(wide.size(), '_');
  const std::vector<uint8_t> packed = packUnicodeName(oem, wide);
  EXPECT_EQ(unpackName(oem, packed), wide);
  // Six units need one high byte, two flags bytes (four modes each) and one byte per unit: 1 + 2 +
  // 6 = 9.
  EXPECT_LE(packed.size(), 1u + 2u + wide.size());
  // A long ASCII stretch inside a Unicode name travels as runs against the
  // 8-bit name.
  const std::string mixed = "\xC3\xA9" + std::string(300, 'x');
  const EncodedName enc = encodeEntryName(mixed);
  // The 8-bit form is 301 bytes and the separator 1, so the packed part must stay within 20 bytes;
  // 300 one-byte units would not fit, but runs of at most 129 units do.
  EXPECT_LT(enc.bytes.size(), 301u + 1u + 20u);
}

TEST(PackWriter, PlainNamesAndNameLimits) {
  EncodedName e = encodeEntryName("a\\b c.txt");
  EXPECT_FALSE(e.unicode);
  EXPECT_EQ(e.bytes, bytesOf("a\\b c.txt"));
  // 1023 bytes are accepted and 1024 rejected; an empty name is rejected, and so are 1024 two-byte
  // UTF-8 characters, which are 1024 units.
  EXPECT_NO_THROW(encodeEntryName(std::string(1023, 'n')));
  EXPECT_THROW(encodeEntryName(std::string(1024, 'n')), std::runtime_error);
  EXPECT_THROW(encodeEntryName(""), std::runtime_error);
  std::string u;
  for (int i = 0; i < 1024; i++) u += "\xC3\xA9";
  EXPECT_THROW(encodeEntryName(u), std::runtime_error);
}

TEST(PackWriter, LargeSizesUseHighFields) {
  struct Case {
    uint64_t packed, unpacked;
    bool large;
  };
  // Only the unpacked size decides the layout: packed 0xFFFFFFFF still fits the small layout,
  // while unpacked 0xFFFFFFFF needs the high halves.
  const Case cases[] = {
      {0xFFFFFFFEull, 0xFFFFFFFEull, false},
      {0xFFFFFFFFull, 0x10ull, false},
      // Without the high halves this would read as "size unknown".
      {0x10ull, 0xFFFFFFFFull, true},
      {0x100000000ull, 0x100000000ull, true},
      {0x123456789ull, 0x1ABCDEF01ull, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unpacked);
    EntryFields f;
    f.name = "big.bin";
    f.packedSize = c.packed;
    f.unpackedSize = c.unpacked;
    // Without extended time, the header is 32 fixed bytes plus the 7-byte name.
    f.extendedTime = false;
    const std::vector<uint8_t> h = buildEntryHeader(f);
    EXPECT_EQ((le16(h, 3) & 0x0100) != 0, c.large);
    EXPECT_EQ(le32(h, 7), uint32_t(c.packed));
    EXPECT_EQ(le32(h, 11), uint32_t(c.unpacked));
    // The large layout puts the high halves of the packed and unpacked sizes at 32 and 36, which
    // moves the name to 40; for 0x123456789, the low half 0x23456789 goes at 7 and the high half 1
    // at 32.
    const size_t nameAt = c.large ? 40 : 32;
    ASSERT_EQ(h.size(), nameAt + 7);
    if (c.large) {
      EXPECT_EQ(le32(h, 32), uint32_t(c.packed >> 32));
      EXPECT_EQ(le32(h, 36), uint32_t(c.unpacked >> 32));
    }
    EXPECT_EQ(std::string(h.begin() + nameAt, h.end()), "big.bin");
    EXPECT_EQ(le16(h, 0), uint16_t(refCrc(&h[2], h.size() - 2)));
  }
}

TEST(PackWriter, StreamedFileWhoseReportedSizeIsLargeKeepsTheLargeLayout) {
  // The file system said 5 GB; the header layout is fixed before the data
  // goes out and the final header must fit the same place.
  MemoryOutput out;
  ArchiveWriter w(out);
  w.begin();
  EntryMeta meta;
  meta.name = "shrunk.bin";
  meta.modified = makeTime(2022, 2, 2, 2, 2, 2, 0);
  MemoryInput in(bytesOf("abc"));
  // 5 << 30 bytes are reported but only 3 are supplied.
  w.addFile(meta, in, 5ull << 30);
  w.finish();
  const std::vector<uint8_t>& b = out.bytes;
  const size_t len = checkHead(b, 20, 0x74);
  // Offset 23 is the flags at 20 + 3; the large bit stays set although 3 would fit, and the high
  // half of the unpacked size is written as 0.
  EXPECT_EQ(le16(b, 23) & 0x0100, 0x0100);
  EXPECT_EQ(le32(b, 20 + 11), 3u);
  EXPECT_EQ(le32(b, 20 + 36), 0u);
  EXPECT_EQ(std::string(b.begin() + 20 + len, b.begin() + 20 + len + 3), "abc");
}

TEST(PackWriter, TimesOutsideTheMsDosRangeAreClamped) {
  const HeaderTime early = headerTimeFromLocal(makeTime(1970, 1, 1, 0, 0, 0, 5));
  // In the MS-DOS form, the date sits in the high 16 bits: bit 16 is day 1 and bit 21 is month 1,
  // while a year field of 0 means 1980, so 1970 clamps to 1980-01-01 and loses its fraction.
  EXPECT_EQ(early.dosTime, (1u << 16) | (1u << 21));  // 1980-01-01 00:00:00
  EXPECT_EQ(early.extra100ns, 0u);
  const HeaderTime late = headerTimeFromLocal(makeTime(2200, 1, 1, 0, 0, 0, 0));
  // The year occupies bits 25 to 31, so 127 is the largest year field, 1980 + 127 = 2107.
  EXPECT_EQ(late.dosTime >> 25, 127u);
  EXPECT_FALSE(headerTimeFromLocal(LocalTime{}).present);
}

TEST(PackWriter, CommentServiceBlock) {
  MemoryOutput out;
  ArchiveWriter w(out);
  w.begin();
  const std::string script = "Title=Demo\r\nSilent=1\r\n";
  w.addComment(bytesOf(script), false, makeTime(2023, 3, 4, 5, 6, 8, 0));
  w.finish();
  const std::vector<uint8_t>& b = out.bytes;
  const size_t len = checkHead(b, 20, 0x7A);
  // The header is 32 fixed bytes plus the 3-byte name "CMT", with no fields after it.
  EXPECT_EQ(len, 32u + 3u);  // no extra data, no salt, no extended time
  EXPECT_EQ(le32(b, 20 + 7), script.size());
  EXPECT_EQ(le32(b, 20 + 11), script.size());
  EXPECT_EQ(le32(b, 20 + 16), refCrc(script));
  EXPECT_EQ(b[20 + 25], '0');
  EXPECT_LE(b[20 + 24], 36);
  EXPECT_EQ(le16(b, 20 + 26), 3);
  EXPECT_EQ(le32(b, 20 + 28), 0u);  // 8-bit text
  // 52 is 20 + 32, where the name starts; the comment data begins at 55.
  EXPECT_EQ(std::string(b.begin() + 52, b.begin() + 55), "CMT");
  EXPECT_EQ(std::string(b.begin() + 55, b.begin() + 55 + script.size()), script);
  checkHead(b, 55 + script.size(), 0x7B);
}

TEST(PackWriter, CommentTextEncoding) {
  struct Case {
    std::string text;
    bool utf16;
    std::vector<uint8_t> data;
  };
  // ASCII stays 8-bit and a UTF-8 byte-order mark is dropped. Other valid UTF-8 becomes UTF-16LE,
  // so é gives E9 00 and € gives AC 20. Bytes that are not UTF-8 pass through, and a leading FF FE
  // is dropped while the rest is kept.
  const Case cases[] = {
      {"Path=C:\\x\r\n", false, bytesOf("Path=C:\\x\r\n")},
      {"\xEF\xBB\xBFTitle=A", false, bytesOf("Title=A")},
      {"T=\xC3\xA9\xE2\x82\xAC", true, {'T', 0, '=', 0, 0xE9, 0, 0xAC, 0x20}},
      {"T=\xE9", false, {'T', '=', 0xE9}},  // not UTF-8: kept as 8-bit text
      {std::string("\xFF\xFE" "A\0B\0", 6), true, {'A', 0, 'B', 0}},
  };
  for (const Case& c : cases) {
    bool utf16 = false;
    EXPECT_EQ(commentDataFromText(c.text, &utf16), c.data) << c.text;
    EXPECT_EQ(utf16, c.utf16) << c.text;
  }
}

namespace {

// Stands in for a compressor: "packs" by keeping every second byte (or
// doubling every byte, when it should not pay).
class FakeEncoder : public PackEncoder {
 public:
  FakeEncoder(bool shrink, bool solid) : shrink_(shrink), solid_(solid) {}
  uint8_t method() const override { return '3'; }
  uint8_t formatVersion() const override { return 29; }
  bool solid() const override { return solid_; }
  // Every entry gets a 0xEE start byte; the post-increment makes the first call return false, so
  // only a solid encoder's later entries report that they continue.
  bool beginEntry(uint64_t, PackSink& out) override {
    const uint8_t start = 0xEE;
    out.put(&start, 1);
    return solid_ && entries_++ > 0;
  }
  // The index restarts on each call: shrinking keeps bytes 0, 2, 4 and so on of each piece, while
  // growing writes every byte twice, so 3000 bytes become 6001 with the start byte.
  void consume(const uint8_t* data, size_t size, PackSink& out) override {
    for (size_t i = 0; i < size; i++) {
      if (shrink_ && i % 2) continue;
      out.put(data + i, 1);
      if (!shrink_) out.put(data + i, 1);
    }
  }
  void endEntry(PackSink&) override {}

 private:
  bool shrink_, solid_;
  int entries_ = 0;
};

// Stands in for the file cipher: XOR with 0x5A, padded to 16 bytes.
class FakeCipher : public EntryCipher {
 public:
  bool beginEntry(uint8_t, uint8_t salt[kSaltSize]) override {
    // The salt bytes run 0xA0, 0xA1 and so on; count_ is reset so padding is counted per entry.
    for (size_t i = 0; i < kSaltSize; i++) salt[i] = uint8_t(0xA0 + i);
    count_ = 0;
    return true;
  }
  void put(const uint8_t* data, size_t size, PackSink& out) override {
    for (size_t i = 0; i < size; i++) {
      const uint8_t b = data[i] ^ 0x5A;
      out.put(&b, 1);
    }
    count_ += size;
  }
  // Zeros are added until the count is a multiple of 16; 6 bytes get 10 zeros and pack to 16.
  void endEntry(PackSink& out) override {
    const uint8_t zero = 0;
    while (count_ % 16) {
      out.put(&zero, 1);
      count_++;
    }
  }

 private:
  size_t count_ = 0;
};

// Header "encryption": a salt of 8 bytes and the header padded to 16.
class FakeHeaderCipher : public HeaderCipher {
 public:
  uint8_t cryptVersion() const override { return 36; }
  // The result is 8 bytes of 0x11, then the header zero-padded to a multiple of 16: a 35-byte
  // header becomes 48 bytes, 56 with the salt, and a 7-byte end block becomes 24.
  std::vector<uint8_t> seal(const std::vector<uint8_t>& header) override {
    std::vector<uint8_t> s(8, 0x11);
    s.insert(s.end(), header.begin(), header.end());
    s.resize(8 + ((header.size() + 15) / 16) * 16, 0);
    return s;
  }
};

EntryMeta metaNamed(const std::string& name) {
  EntryMeta m;
  m.name = name;
  m.attributes = 0x20;
  m.modified = makeTime(2024, 4, 4, 4, 4, 4, 0);
  return m;
}

}  // namespace

TEST(PackWriter, EncoderOutputGoesInWithItsMethodAndVersion) {
  MemoryOutput out;
  ArchiveWriter w(out);
  FakeEncoder enc(true, true);
  w.setEncoder(&enc);
  w.begin();
  MemoryInput a(bytesOf("abcdef")), b(bytesOf("uvwxyz"));
  w.addFile(metaNamed("a"), a, 6);
  // A's length is its header length plus the 4 packed bytes.
  const size_t aLen = le16(out.bytes, 20 + 5) + 4;
  w.addFile(metaNamed("b"), b, 6);
  w.finish();
  const std::vector<uint8_t>& o = out.bytes;
  // The main block gets the solid flag because the encoder reports solid().
  EXPECT_EQ(le16(o, 7 + 3) & 0x0008, 0x0008);  // solid archive
  checkHead(o, 20, 0x74);
  EXPECT_EQ(o[20 + 25], '3');
  EXPECT_EQ(le32(o, 20 + 7), 4u);  // start byte + 3 kept
  EXPECT_EQ(le32(o, 20 + 11), 6u);
  EXPECT_EQ(le32(o, 20 + 16), refCrc("abcdef"));  // CRC of the unpacked bytes
  EXPECT_EQ(le16(o, 20 + 3) & 0x0010, 0);         // the first entry starts fresh
  checkHead(o, 20 + aLen, 0x74);
  // The continuation bit comes from the true that beginEntry returns for the second entry.
  EXPECT_EQ(le16(o, 20 + aLen + 3) & 0x0010, 0x0010);  // the second continues
}

TEST(PackWriter, DataThatDoesNotShrinkIsStored) {
  MemoryOutput out;
  ArchiveWriter w(out);
  FakeEncoder enc(false, false);
  w.setEncoder(&enc);
  w.begin();
  const std::string text(3000, 'q');
  MemoryInput in(bytesOf(text));
  w.addFile(metaNamed("q.txt"), in, text.size());
  w.finish();
  const std::vector<uint8_t>& o = out.bytes;
  // The doubled output of 6001 bytes is larger than the 3000 input bytes, so the entry ends up
  // stored with the raw text.
  const size_t len = checkHead(o, 20, 0x74);
  EXPECT_EQ(o[20 + 25], '0');
  EXPECT_EQ(le32(o, 20 + 7), text.size());
  EXPECT_EQ(std::string(o.begin() + 20 + len, o.begin() + 20 + len + text.size()), text);
  // The doubled attempt is gone: the end block is the last thing.
  EXPECT_EQ(o.size(), 20 + len + text.size() + 7);
  checkHead(o, 20 + len + text.size(), 0x7B);
}

TEST(PackWriter, CipherHooksSetFlagsSaltAndPaddedSize) {
  MemoryOutput out;
  ArchiveWriter w(out);
  FakeCipher cipher;
  w.setEntryCipher(&cipher);
  w.begin();
  MemoryInput in(bytesOf("secret"));
  w.addFile(metaNamed("s.txt"), in, 6);
  w.finish();
  const std::vector<uint8_t>& o = out.bytes;
  const size_t len = checkHead(o, 20, 0x74);
  // With a cipher attached, both 0x0004 and 0x0400 are set.
  EXPECT_EQ(le16(o, 20 + 3) & 0x0404, 0x0404);
  // The packed size counts the cipher's padding: 6 bytes round up to 16.
  EXPECT_EQ(le32(o, 20 + 7), 16u);
  EXPECT_EQ(le32(o, 20 + 11), 6u);
  // The salt comes after the 32 fixed bytes and the 5-byte name "s.txt".
  const size_t saltAt = 20 + 32 + 5;
  EXPECT_EQ(o[saltAt], 0xA0);
  EXPECT_EQ(o[saltAt + 7], 0xA7);
  EXPECT_EQ(o[20 + len], 's' ^ 0x5A);
}

TEST(PackWriter, HeaderCipherSealsEveryBlockAfterTheMainBlock) {
  MemoryOutput out;
  ArchiveWriter w(out);
  FakeHeaderCipher hc;
  w.setHeaderCipher(&hc);
  w.begin();
  MemoryInput in(bytesOf("x"));
  w.addFile(metaNamed("x"), in, 1);
  w.finish();
  const std::vector<uint8_t>& o = out.bytes;
  // The main block stays unsealed and grows to 14 bytes; its extra last byte carries
  // cryptVersion().
  EXPECT_EQ(checkHead(o, 7, 0x73), 14u);
  EXPECT_EQ(le16(o, 7 + 3), 0x0080 | 0x0200);
  EXPECT_EQ(o[7 + 13], 36);
  // File header: 32 + 1 + 2 (extended time word) = 35 -> 8 + 48 bytes.
  EXPECT_EQ(o[21], 0x11);
  // The main block ends at 21 (7 + 14); the sealed file block starts with 8 salt bytes, so its
  // length field is at 21 + 8 + 5.
  const size_t fileHeader = le16(o, 21 + 8 + 5);
  EXPECT_EQ(fileHeader, 35u);
  // 21 + 56 sealed header bytes + 1 data byte = 78, where the sealed end block begins.
  const size_t endAt = 21 + 8 + 48 + 1;
  EXPECT_EQ(o.size(), endAt + 8 + 16);
  // Inside the seal, the end block's type byte sits 2 bytes after the salt.
  EXPECT_EQ(o[endAt + 8 + 2], 0x7B);
}
