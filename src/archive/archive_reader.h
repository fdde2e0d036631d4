// ArchiveReader: finds a Vyl archive inside a file (also behind the module's
// own executable), reads its main block and then block headers one after
// the other. Every byte it reads is untrusted: fields are parsed from a
// bounded buffer, names are clipped to their buffers, and positions that do
// not move forward end the walk.
#pragma once
#include <cstddef>
#include <cstdint>

#include "archive/block_format.h"
#include "crypt/aes.h"
#include "extract/disk_file.h"

struct ExtractCommand;

// Largest header the format can describe, plus room for cipher padding.
constexpr size_t kHeaderBufferSize = 0x10000 + 32;

class ArchiveReader;

// Fetches and parses one header. Parsing past the valid bytes yields zeros,
// so a short or hostile header can never make a field read leave the buffer.
class HeaderBuffer {
 public:
  HeaderBuffer(ArchiveReader& reader, uint8_t* storage);
  // Fetches count more bytes; returns how many became valid.
  size_t fetch(size_t count);
  void setDecrypting(bool on) { decrypting_ = on; }

  uint8_t get1();
  uint16_t get2();
  uint32_t get4();
  // Copies count bytes into out (at most outSize of them); a string that
  // runs past the valid bytes yields nothing and leaves the position.
  size_t getBytes(uint8_t* out, size_t outSize, size_t count);
  void skip(size_t count) { pos_ += count; }

  size_t valid() const { return valid_; }
  size_t rawRead() const { return raw_; }
  size_t position() const { return pos_; }
  void setPosition(size_t pos) { pos_ = pos; }
  const uint8_t* data() const { return bytes_; }
  // Checksum of bytes [2, min(limit, valid)).
  uint16_t checksum(size_t limit) const;

 private:
  ArchiveReader& reader_;
  uint8_t* bytes_;
  size_t valid_ = 0;
  size_t raw_ = 0;  // bytes read from the file (with padding when decrypting)
  size_t pos_ = 0;
  bool decrypting_ = false;
};

// Decodes a packed Unicode name (the bytes after the zero of a name field)
// against its 8-bit form. out holds kNameChars units; the result is
// always terminated and the number of units is returned.
size_t decodePackedUnicodeName(const uint8_t* name8, size_t name8Length,
                               const uint8_t* packed, size_t packedLength, char16_t* out);

class ArchiveReader {
  // Declared first: options may refer to it.
  ExtractCommand* ownOptions_ = nullptr;

 public:
  // options may be null: the reader then keeps a zeroed record of its own.
  explicit ArchiveReader(ExtractCommand* options = nullptr);
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  bool openArchiveFile(const char* name, const char16_t* wideName);
  bool reopenAsVolume(bool tolerateBadMainCrc);
  bool openArchive(bool tolerateBadMainCrc);
  size_t readBlockHeader();
  void skipToNextBlock();
  size_t findBlockOfType(uint8_t type);
  size_t findServiceBlock(const char* serviceName);
  // Header predicates.
  bool fileIsDirectory() const { return isDirectoryEntry(fileHeader); }
  bool fileIsVolumeLabel() const {
    return fileHeader.hostSystem <= kHostLastDosLike && (fileHeader.attributes & kDosAttrVolumeLabel);
  }
  void normaliseFileAttributes();

  // The archive file itself; the walk reads it through this.
  DiskFile file;
  ExtractCommand& options;
  uint32_t archiveStart = 0;
  uint64_t currentBlockPosition = 0;
  uint64_t nextBlockPosition = 0;
  int currentType = 0;
  MainHeader mainHeader;
  FileHeader fileHeader;
  ServiceHeader serviceHeader;
  EndHeader endHeader;
  bool isVolume = false;
  bool isSolid = false;
  bool hasComment = false;
  bool headersEncrypted = false;
  bool notFirstVolume = false;
  bool brokenHeader = false;
  uint16_t computedHeaderCrc = 0;
  uint8_t headerSalt[kSaltSize];
  FileCipher headerCipher;
  char firstVolumeName[1024];
  char16_t firstVolumeWideName[1024];

 private:
  friend class HeaderBuffer;
  void parseMain(HeaderBuffer& hb);
  void parseEntry(HeaderBuffer& hb, EntryHeader& h, bool isFile);
  void parseFileName(const uint8_t* raw, size_t kept);
  void reportCorrupt(const char* name);
  // Header encryption: set up the key for this header from headerSalt and
  // the password, and decrypt fetched bytes in place.
  bool setupHeaderCipher();
  void decryptHeaderBytes(uint8_t* bytes, size_t length);

  uint8_t* headerBytes_ = nullptr;
};
