// PackedStream: the pipe between the archive and the decoders. The read side
// hands out the current entry's packed bytes (decrypting them and keeping a
// CRC of them); the write side takes decoded bytes, keeps their CRC and
// count and writes them to the output file or into a memory buffer. Both
// sides let the user interface breathe (progress, break check).
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypt/aes.h"
#include "unpack/unpack_io.h"
#include "util/strings.h"

class ArchiveReader;
class DiskFile;
struct EntryHeader;

class PackedStream : public UnpackIO {
 public:
  PackedStream();
  ~PackedStream() override;
  PackedStream(const PackedStream&) = delete;
  PackedStream& operator=(const PackedStream&) = delete;

  void resetStream();
  // Stores each argument that is not null.
  void setFiles(ArchiveReader* source, DiskFile* destination);
  void setMemoryOutput(uint8_t* buffer, uint32_t size);
  // Memory output that grows as decoded bytes arrive, to at most limit
  // bytes: a size the archive declares is never allocated before the data
  // that fills it has been decoded.
  void setGrowingOutput(GrowBuffer<uint8_t>* buffer, uint32_t limit);
  // version: the entry's format version when it is encrypted, else 0.
  void setCipher(uint32_t version, const char* password, const uint8_t* salt, bool version36);

  int readPacked(uint8_t* buffer, int count) override;
  void writeUnpacked(const uint8_t* bytes, size_t length) override;

  bool toMemory = false;
  uint32_t memoryRoom = 0;
  uint8_t* memoryCursor = nullptr;
  GrowBuffer<uint8_t>* growingOutput = nullptr;
  uint64_t packedLeft = 0;
  bool showProgress = true;
  bool noOutput = false;
  bool noChecksum = false;
  ArchiveReader* source = nullptr;
  DiskFile* destination = nullptr;
  // Header whose split flag decides whether packedCrc runs; null = the
  // source's current file header.
  const EntryHeader* packedCrcHeader = nullptr;
  char commandChar = 0;
  bool continuesInNextVolume = false;
  bool stopArchive = false;
  uint64_t archiveSize = 0;
  uint64_t packedRead = 0;
  uint64_t unpackedWritten = 0;
  uint32_t unpackedCrc = 0xFFFFFFFFu;
  uint32_t packedCrc = 0xFFFFFFFFu;
  uint32_t decryptVersion = 0;
  FileCipher readCipher;

 private:
  // Moves the source to the part of the entry in the next volume (checking
  // the packed CRC of the part that ended). False when there is none: the
  // entry stops there.
  bool switchToNextVolume();
  // Decrypts length bytes (a multiple of 16) in place with the entry's key.
  void decryptInPlace(uint8_t* bytes, size_t length);
};

// Copies a stored entry's data through the stream (64 KB at a time) until
// the packed data ends; at most size bytes reach the write side.
void copyStored(PackedStream& stream, uint64_t size);
