// Hand-made archive bytes for tests: every field can be set, including the
// ones the maker never writes, and checksums can be made wrong on purpose.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "archive/block_format.h"
#include "unpack/crc32.h"

// Seeds crc32Update with all ones and inverts its result, the usual CRC-32 finishing steps;
// entries store this value as the data CRC unless autoCrc is off.
inline uint32_t testCrc32(const std::vector<uint8_t>& data) {
  return ~crc32Update(0xFFFFFFFFu, data.data(), data.size());
}

// One file or service header with every field open to the test; the defaults give a stored, plain
// file entry whose sizes and CRC entry() derives from data.
struct TestEntry {
  uint8_t type = BlockFile;
  uint16_t flags = 0;
  std::vector<uint8_t> name;     // stored name field, as is
  std::vector<uint8_t> data;     // packed data (stored: the file itself)
  uint8_t hostSystem = 2;
  uint32_t attributes = kDosAttrArchive;
  uint8_t formatVersion = 29;
  uint8_t method = kMethodStore;
  uint32_t dosTime = 0x5A8C6B20;  // 2025-04-12 13:25:00
  // When true, entry() writes the CRC of data and ignores dataCrc.
  bool autoCrc = true;
  uint32_t dataCrc = 0;
  // When true, both low sizes become data.size(); the high sizes are always taken from the fields
  // and are only written under kFileLarge.
  bool autoSizes = true;
  uint32_t packedLow = 0, unpackedLow = 0, packedHigh = 0, unpackedHigh = 0;
  std::vector<uint8_t> afterName;  // extra data, salt, extended time
  // Applied after the checksum is computed, so the stored value is wrong while every other field
  // stays exact.
  bool breakChecksum = false;
  // With kFilePartialChecksum: bytes after the parsed fields that the
  // checksum must not cover.
  std::vector<uint8_t> unparsedTail;
};

// Copies the characters byte for byte, with no terminating zero.
inline std::vector<uint8_t> bytesOf(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Appends blocks to bytes in call order; every builder returns *this for chaining, and nothing
// checks that the order makes a valid archive.
class ArchiveBytes {
 public:
  std::vector<uint8_t> bytes;

  // Filler ahead of the marker, so tests can move where the archive starts.
  ArchiveBytes& prefix(size_t count, uint8_t fill = 0x90) {
    bytes.insert(bytes.end(), count, fill);
    return *this;
  }
  ArchiveBytes& marker() {
    uint8_t m[kMarkerSize];
    makeArchiveMarker(m);
    bytes.insert(bytes.end(), m, m + kMarkerSize);
    return *this;
  }
  // Type goes at byte 2, flags at 3-4 and length at 5-6; the rest of the main header stays zero.
  ArchiveBytes& mainBlock(uint16_t flags = 0, bool breakChecksum = false) {
    std::vector<uint8_t> h(kMainHeaderSize, 0);
    h[2] = BlockMain;
    putLe16(&h[3], flags);
    putLe16(&h[5], uint16_t(kMainHeaderSize));
    return block(h, breakChecksum);
  }
  // Marker plus a plain main block: the usual start.
  ArchiveBytes& start(uint16_t mainFlags = 0) { return marker().mainBlock(mainFlags); }

  // The type, flags, sizes, host, CRC, time, version, method, name length and attributes sit at
  // fixed offsets; kFileLarge adds both high sizes at 32-39, and the name follows the fixed part.
  ArchiveBytes& entry(const TestEntry& e) {
    bool large = (e.flags & kFileLarge) != 0;
    size_t fixed = large ? kEntryLargeSize : kEntryFixedSize;
    std::vector<uint8_t> h(fixed, 0);
    h[2] = e.type;
    putLe16(&h[3], e.flags);
    uint32_t packedLow = e.autoSizes ? uint32_t(e.data.size()) : e.packedLow;
    uint32_t unpackedLow = e.autoSizes ? uint32_t(e.data.size()) : e.unpackedLow;
    putLe32(&h[7], packedLow);
    putLe32(&h[11], unpackedLow);
    h[15] = e.hostSystem;
    putLe32(&h[16], e.autoCrc ? testCrc32(e.data) : e.dataCrc);
    putLe32(&h[20], e.dosTime);
    h[24] = e.formatVersion;
    h[25] = e.method;
    putLe16(&h[26], uint16_t(e.name.size()));
    putLe32(&h[28], e.attributes);
    if (large) {
      putLe32(&h[32], e.packedHigh);
      putLe32(&h[36], e.unpackedHigh);
    }
    h.insert(h.end(), e.name.begin(), e.name.end());
    h.insert(h.end(), e.afterName.begin(), e.afterName.end());
    // End of the fields a reader parses; unparsedTail lies beyond this point.
    size_t parsed = h.size();
    h.insert(h.end(), e.unparsedTail.begin(), e.unparsedTail.end());
    // Written only after everything is appended, so the length counts the tail; uint16_t drops any
    // bits above 65535.
    putLe16(&h[5], uint16_t(h.size()));
    // With kFilePartialChecksum the checksum stops at parsed and leaves the tail out.
    size_t covered = (e.flags & kFilePartialChecksum) ? parsed : h.size();
    uint16_t sum = headerChecksum(h.data(), covered);
    if (e.breakChecksum) sum ^= 0x5A5A;
    putLe16(&h[0], sum);
    bytes.insert(bytes.end(), h.begin(), h.end());
    // Data follows the header directly and is not counted in the header length.
    bytes.insert(bytes.end(), e.data.begin(), e.data.end());
    return *this;
  }
  ArchiveBytes& file(const std::string& name, const std::string& content, uint16_t flags = 0) {
    TestEntry e;
    e.name = bytesOf(name);
    e.data = bytesOf(content);
    e.flags = flags;
    return entry(e);
  }
  ArchiveBytes& folder(const std::string& name) {
    TestEntry e;
    e.name = bytesOf(name);
    // A directory entry carries no data, so its sizes and CRC come out as those of an empty
    // buffer.
    e.flags = kFileDirectoryMask;
    e.attributes = kDosAttrDirectory;
    return entry(e);
  }
  // breakDataCrc flips the lowest CRC bit before the header checksum is computed, so the header
  // stays valid and only the data check fails.
  ArchiveBytes& comment(const std::string& text, bool breakDataCrc = false) {
    TestEntry e;
    e.type = BlockService;
    e.name = bytesOf(kServiceComment);
    e.data = bytesOf(text);
    e.attributes = 0;
    if (breakDataCrc) {
      e.autoCrc = false;
      e.dataCrc = testCrc32(e.data) ^ 1;
    }
    return entry(e);
  }
  ArchiveBytes& service(const std::string& name, const std::string& content = "") {
    TestEntry e;
    e.type = BlockService;
    e.name = bytesOf(name);
    e.data = bytesOf(content);
    e.attributes = 0;
    return entry(e);
  }
  // A bare block head with no body.
  ArchiveBytes& endBlock(uint16_t flags = 0) {
    std::vector<uint8_t> h(kBlockHeadSize, 0);
    h[2] = BlockEnd;
    putLe16(&h[3], flags);
    putLe16(&h[5], uint16_t(kBlockHeadSize));
    return block(h, false);
  }
  // Any block from its bytes after the checksum field (type onwards); the
  // length field is filled in.
  // checksumCovers: how many header bytes the checksum covers (0: all).
  ArchiveBytes& rawBlock(uint8_t type, uint16_t flags, const std::vector<uint8_t>& body,
                         const std::vector<uint8_t>& data = {}, size_t checksumCovers = 0) {
    // checksumCovers of 0 covers the whole header; a smaller value lets body bytes lie outside the
    // checksum. Data is appended after the header and is not counted in its length.
    std::vector<uint8_t> h(kBlockHeadSize, 0);
    h[2] = type;
    putLe16(&h[3], flags);
    h.insert(h.end(), body.begin(), body.end());
    putLe16(&h[5], uint16_t(h.size()));
    putLe16(&h[0], headerChecksum(h.data(), checksumCovers ? checksumCovers : h.size()));
    bytes.insert(bytes.end(), h.begin(), h.end());
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
  }
  ArchiveBytes& raw(const std::vector<uint8_t>& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }

 private:
  // Checksums the whole of h and writes the result into h's first two bytes, changing the caller's
  // vector.
  ArchiveBytes& block(std::vector<uint8_t>& h, bool breakChecksum) {
    uint16_t sum = headerChecksum(h.data(), h.size());
    if (breakChecksum) sum ^= 0x5A5A;
    putLe16(&h[0], sum);
    bytes.insert(bytes.end(), h.begin(), h.end());
    return *this;
  }
};
