/*
 * Carries an entry's bytes from archive to output. readPacked reads at most packedLeft bytes from
 * the source file, keeps a CRC of them when the entry is split, moves to the next volume when a
 * part runs out, then decrypts what it read. writeUnpacked sends decoded bytes to a growing
 * buffer, a fixed buffer or the destination file, keeping their count and CRC. The constructor
 * clears all per-entry state; setFiles, an output choice and setCipher set the stream up before
 * reading.
 */
#include "extract/packed_stream.h"

#include <cstring>

#include "archive/archive_reader.h"
#include "archive/volume_switch.h"
#include "crypt/key_derivation.h"
#include "extract/disk_file.h"
#include "run/allocate.h"
#include "ui/pane.h"
#include "unpack/crc32.h"

PackedStream::PackedStream() {
  std::memset(&readCipher, 0, sizeof readCipher);
  ensureAesTables();
  resetStream();
}

PackedStream::~PackedStream() { wipeCipher(readCipher); }

void PackedStream::resetStream() {
  toMemory = noOutput = noChecksum = continuesInNextVolume = stopArchive = false;
  showProgress = true;
  packedLeft = packedRead = unpackedWritten = archiveSize = 0;
  decryptVersion = 0;
  source = nullptr;
  destination = nullptr;
  packedCrcHeader = nullptr;
  commandChar = 0;
  // Both CRCs start at all ones, the usual CRC-32 start value.
  unpackedCrc = packedCrc = 0xFFFFFFFFu;
  memoryRoom = 0;
  memoryCursor = nullptr;
  growingOutput = nullptr;
}

void PackedStream::setFiles(ArchiveReader* src, DiskFile* dst) {
  if (src) source = src;
  if (dst) destination = dst;
}

void PackedStream::setMemoryOutput(uint8_t* buffer, uint32_t size) {
  toMemory = true;
  memoryCursor = buffer;
  memoryRoom = size;
}

void PackedStream::setGrowingOutput(GrowBuffer<uint8_t>* buffer, uint32_t limit) {
  toMemory = true;
  growingOutput = buffer;
  memoryCursor = nullptr;
  memoryRoom = limit;
}

void PackedStream::setCipher(uint32_t version, const char* password, const uint8_t* salt,
                             bool version36) {
  // A null or empty password leaves decryption off, though a key is still derived.
  decryptVersion = (password && password[0]) ? version : 0;
  deriveKey(readCipher, password, salt, version36, version < 29);
}

void PackedStream::decryptInPlace(uint8_t* bytes, size_t length) {
  aesDecryptInPlace(readCipher, bytes, int(length));
}

bool PackedStream::switchToNextVolume() {
  VolumePart part;
  part.packedCrc = packedCrc;
  if (!::switchToNextVolume(*source, &part)) return false;
  // The entry's unpacked count and CRC run on; the part's counters restart.
  continuesInNextVolume = part.continuesInNextVolume;
  packedLeft = part.packedLeft;
  archiveSize = part.archiveSize;
  // packedRead restarts because progress adds it to the new part's block position.
  packedRead = 0;
  packedCrc = part.packedCrc;
  return true;
}

int PackedStream::readPacked(uint8_t* buffer, int count) {
  const int requested = count;
  int total = 0;
  int last = 0;
  uint8_t* cursor = buffer;
  while (count > 0) {
    int n = count;
    // Reads never go past this part's data; with packedLeft at 0 no read is made and last stays 0.
    if (uint64_t(n) > packedLeft) n = int(packedLeft);
    if (!source || !source->file.isOpen()) return -1;
    last = n > 0 ? source->file.read(cursor, n) : 0;
    if (last > 0) {
      const EntryHeader* h = packedCrcHeader ? packedCrcHeader : &source->fileHeader;
      // Only split entries keep a packed CRC; switchToNextVolume hands it on to be checked.
      if (h->flags & kFileSplitAfter) packedCrc = crc32Update(packedCrc, cursor, size_t(last));
    }
    if (last < 0) break;
    packedRead += uint64_t(last);
    total += last;
    cursor += last;
    count -= last;
    packedLeft -= uint64_t(last);
    // When the part ends and the entry goes on, the loop continues in the next volume only while
    // the caller still wants bytes.
    if (packedLeft == 0 && continuesInNextVolume) {
      if (!switchToNextVolume()) {
        stopArchive = true;
        return -1;
      }
      if (count > 0) continue;
    }
    break;
  }
  if (source && showProgress)
    setProgress(int64_t(archiveSize), int64_t(source->currentBlockPosition + packedRead));
  if (last == -1) return -1;
  if (decryptVersion != 0 && total > 0) {
    // Whole cipher blocks, but never past the caller's buffer.
    size_t length = (size_t(total) + 15) & ~size_t(15);
    // E.g. 20 bytes read round up to 32; with a 24-byte request that drops to 16.
    if (length > size_t(requested)) length = size_t(requested) & ~size_t(15);
    decryptInPlace(buffer, length);
  }
  checkUserBreak();
  return total;
}

void PackedStream::writeUnpacked(const uint8_t* bytes, size_t length) {
  if (toMemory && growingOutput) {
    size_t n = length < memoryRoom ? length : memoryRoom;
    if (n) std::memcpy(growingOutput->grow(n), bytes, n);
    memoryRoom -= uint32_t(n);
  } else if (toMemory) {
    // A fixed buffer takes a chunk only whole; a larger chunk is not stored but is still counted
    // and checksummed.
    if (length <= memoryRoom) {
      std::memcpy(memoryCursor, bytes, length);
      memoryCursor += length;
      memoryRoom -= uint32_t(length);
    }
  } else if (!noOutput && destination) {
    destination->write(bytes, length);
  }
  unpackedWritten += length;
  if (!noChecksum) unpackedCrc = crc32Update(unpackedCrc, bytes, length);
  checkUserBreak();
}

void copyStored(PackedStream& stream, uint64_t size) {
  constexpr int kChunk = 0x10000;
  uint8_t* buffer = allocateArray<uint8_t>(kChunk);
  uint64_t left = size;
  for (;;) {
    int got = stream.readPacked(buffer, kChunk);
    if (got <= 0) break;
    // Caps the write at size, so packed bytes past it never reach the output.
    size_t n = uint64_t(got) < left ? size_t(got) : size_t(left);
    stream.writeUnpacked(buffer, n);
    left -= n;
  }
  delete[] buffer;
}
