// The Vyl archive block format: marker, block types, flags and the header
// records shared by the reader (module) and the writer (vylpack).
//
// All integers in an archive are little-endian. An archive is the marker,
// the main block, then file and service blocks (each followed by its packed
// data) and optionally an end block. Every block starts with the same 7-byte
// head: checksum(2) type(1) flags(2) headerLength(2).
#pragma once
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Marker
// ---------------------------------------------------------------------------

constexpr size_t kMarkerSize = 7;

// Fills out with the 7 marker bytes. The marker is assembled at run time:
// the module searches its own file for it, so the bytes must never appear
// as one sequence in any of our binaries.
inline void makeArchiveMarker(uint8_t out[kMarkerSize]) {
  static const uint8_t kShifted[kMarkerSize] = {'V' + 3, 'y' + 3, 'l' + 3, '!' + 3,
                                                0x1A + 3, 0x07 + 3, 0x00 + 3};
  volatile uint8_t shift = 3;
  for (size_t i = 0; i < kMarkerSize; i++) out[i] = uint8_t(kShifted[i] - shift);
}

// The marker may start at most this far behind the first 7 bytes of a file
// (the executable part of a self-extracting file comes first).
constexpr size_t kMarkerSearchBuffer = 0x80000;
constexpr size_t kMarkerSearchLimit = kMarkerSearchBuffer - 16;  // 524 272

// ---------------------------------------------------------------------------
// Block types and head
// ---------------------------------------------------------------------------

enum BlockType : uint8_t {
  BlockMain = 0x73,
  BlockFile = 0x74,
  BlockOldComment = 0x75,
  BlockOldAuthenticity = 0x76,
  BlockOldSignature = 0x79,
  BlockService = 0x7A,
  BlockEnd = 0x7B,
};

constexpr size_t kBlockHeadSize = 7;        // checksum, type, flags, length
constexpr size_t kMainHeaderSize = 13;      // 14 with the encryption version
constexpr size_t kOldCommentHeaderSize = 13;
constexpr size_t kEntryFixedSize = 32;      // file/service block up to the name
constexpr size_t kEntryLargeSize = 40;      // with the two high size halves
constexpr size_t kSaltSize = 8;
// Where the first block after a minimal main block starts, counted from the
// archive start; encrypted headers apply from here on.
constexpr uint32_t kFirstBlockOffset = 20;
// Highest header encryption version and compression format this module reads.
constexpr uint8_t kMaxCryptVersion = 36;

// Flag 0x8000 of any block: for types the reader does not parse, a 4-byte
// data size follows the head at offset 7.
constexpr uint16_t kFlagLongBlock = 0x8000;

// Main block flags.
constexpr uint16_t kMainVolume = 0x0001;
constexpr uint16_t kMainOldComment = 0x0002;
constexpr uint16_t kMainSolid = 0x0008;
constexpr uint16_t kMainNewNumbering = 0x0010;
constexpr uint16_t kMainEncryptedHeaders = 0x0080;
constexpr uint16_t kMainFirstVolume = 0x0100;
constexpr uint16_t kMainCryptVersion = 0x0200;

// File and service block flags.
constexpr uint16_t kFileSplitBefore = 0x0001;   // continued from the previous volume
constexpr uint16_t kFileSplitAfter = 0x0002;    // continued in the next volume
constexpr uint16_t kFileEncrypted = 0x0004;
constexpr uint16_t kFilePartialChecksum = 0x0008;  // checksum stops at the parsed fields
constexpr uint16_t kFileSolid = 0x0010;
constexpr uint16_t kFileDirectoryMask = 0x00E0;    // all three bits: a folder
constexpr uint16_t kFileLarge = 0x0100;
constexpr uint16_t kFileUnicodeName = 0x0200;
constexpr uint16_t kFileSalt = 0x0400;
constexpr uint16_t kFileOldVersion = 0x0800;
constexpr uint16_t kFileExtendedTime = 0x1000;

// End block flags.
constexpr uint16_t kEndNextVolume = 0x0001;
constexpr uint16_t kEndDataCrc = 0x0002;
constexpr uint16_t kEndMayBePadded = 0x0004;
constexpr uint16_t kEndVolumeNumber = 0x0008;

// Service flag (in `attributes`) of a "CMT" block: the text is UTF-16LE.
constexpr uint32_t kCommentUtf16 = 0x00000001;

// Compression methods and versions.
constexpr uint8_t kMethodStore = 0x30;    // '0'
constexpr uint8_t kMethodFastest = 0x31;  // '1'
constexpr uint8_t kMethodBest = 0x35;     // '5'
constexpr uint8_t kFormatVersion29 = 29;
constexpr uint8_t kFormatVersion36 = 36;

// Host systems: 0..2 store MS-DOS/Windows attributes, 3..5 other systems,
// anything above is unknown.
constexpr uint8_t kHostLastDosLike = 2;
// A Unix host: `attributes` holds the file's mode (type and permission bits).
constexpr uint8_t kHostUnix = 3;
constexpr uint8_t kHostLastKnown = 5;

// MS-DOS/Windows attribute bits the reader and extractor look at.
constexpr uint32_t kDosAttrReadOnly = 0x01;
constexpr uint32_t kDosAttrVolumeLabel = 0x08;
constexpr uint32_t kDosAttrDirectory = 0x10;
constexpr uint32_t kDosAttrArchive = 0x20;

// Without the large flag an unpacked size of 0xFFFFFFFF means "unknown".
constexpr uint64_t kUnknownUnpackedSize = 0x7FFFFFFF00000000ull;

// Name limits: stored bytes kept, characters of the stored names.
constexpr size_t kMaxNameBytes = 4095;
constexpr size_t kNameChars = 1024;  // buffers, terminator included

// Service block names.
constexpr char kServiceComment[] = "CMT";
constexpr char kServiceSecurity[] = "ACL";
constexpr char kServiceStream[] = "STM";
constexpr char kServiceRecovery[] = "RR";
constexpr char kServiceAuthenticity[] = "AV";

// ---------------------------------------------------------------------------
// Times
// ---------------------------------------------------------------------------

// One entry time as the header stores it: an MS-DOS date/time (local time,
// two-second steps) plus an offset in 100 ns units that the extended-time
// field adds (the "+1 second" bit and the up-to-24-bit fraction). Keeping the
// stored form avoids any loss until the time is applied to a file.
struct HeaderTime {
  bool present;
  uint32_t dosTime;
  uint32_t extra100ns;  // 0 .. 10 000 000 + 0xFFFFFF
};

// The four times of an entry, in the order the extended-time word keeps them.
enum HeaderTimeIndex { TimeModified = 0, TimeCreated = 1, TimeAccessed = 2, TimeArchived = 3 };

// ---------------------------------------------------------------------------
// Header records
// ---------------------------------------------------------------------------

struct BlockHead {
  uint16_t checksum;
  uint8_t blockType;
  uint16_t flags;
  uint16_t headerLength;
};

struct MainHeader : BlockHead {
  uint16_t reserved;
  uint32_t authPosition;
  uint8_t cryptVersion;  // only with kMainCryptVersion
};

// Fields shared by file blocks and service blocks.
struct EntryHeader : BlockHead {
  uint32_t packedLow;
  uint32_t unpackedLow;
  uint8_t hostSystem;
  uint32_t dataCrc;
  uint32_t dosTime;
  uint8_t formatVersion;
  uint8_t method;
  uint16_t nameLength;
  uint32_t attributes;    // service blocks: service flags
  uint32_t packedHigh;    // only with kFileLarge
  uint32_t unpackedHigh;  // only with kFileLarge
  uint64_t packedSize;    // full sizes, high * 2^32 + low
  uint64_t unpackedSize;
  char name[kNameChars];         // 8-bit (OEM) name, '\' separated
  uint8_t salt[kSaltSize];       // only with kFileSalt
};

struct FileHeader : EntryHeader {
  char16_t wideName[kNameChars];  // Unicode form, empty when there is none
  HeaderTime times[4];            // modified, created, accessed, archived
};

struct ServiceHeader : EntryHeader {
  // Data after the name (an "STM" block's stream name); heap buffer owned
  // by whoever reads the header (the archive reader frees it).
  uint8_t* extraData;
  size_t extraSize;
};

struct EndHeader : BlockHead {
  uint32_t archiveDataCrc;  // only with kEndDataCrc
  uint16_t volumeNumber;    // only with kEndVolumeNumber
};

inline bool isDirectoryEntry(const EntryHeader& h) {
  return (h.flags & kFileDirectoryMask) == kFileDirectoryMask;
}

// ---------------------------------------------------------------------------
// Checksums and helpers shared by reader and writer
// ---------------------------------------------------------------------------

// Header checksum: low 16 bits of the CRC-32 of header[2..length). With two
// or fewer bytes there is nothing to check and the result is 0.
uint16_t headerChecksum(const uint8_t* header, size_t length);

// Writes the extended-time field (flag word plus bytes) for times[0..3] into
// out (at most 2 + 3 * 7 + 4 = 27 bytes) and returns its size. The
// modification time's base is the header's dosTime, so only its offset is
// stored; absent times write nothing.
size_t writeExtendedTime(const HeaderTime times[4], uint8_t* out);

// Parses an extended-time field at data[0..size). times[TimeModified] must
// hold the header's dosTime beforehand; the others are overwritten. Returns
// the number of bytes consumed (fields cut short by the end read as zero,
// as header parsing does everywhere).
size_t readExtendedTime(const uint8_t* data, size_t size, HeaderTime times[4]);

// Little-endian helpers for code that builds or parses headers.
inline void putLe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
inline uint16_t getLe16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t getLe32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
