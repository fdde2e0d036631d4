/*
 * Carries one entry's bytes between the archive and the unpacker. readPacked pulls packed bytes
 * from the source, never more than packedLeft, and updates the packed CRC, progress and user-break
 * check on the way. writeUnpacked sends unpacked bytes to a memory buffer or the destination file
 * and keeps the unpacked CRC. resetStream sets every flag and counter back, so it belongs before
 * each new entry. copyStored pipes a stored entry through both sides in 64 KB chunks.
 */
#include "unpack/packed_stream.h"

#include <cstring>

#include "archive/archive_reader.h"
#include "extract/disk_file.h"
#include "ui/pane.h"
#include "unpack/crc32.h"

PackedStream::PackedStream() { resetStream(); }

PackedStream::~PackedStream() = default;

void PackedStream::resetStream() {
  toMemory = noOutput = noChecksum = continuesInNextVolume = stopArchive = false;
  showProgress = true;
  packedLeft = packedRead = unpackedWritten = archiveSize = 0;
  decryptVersion = 0;
  source = nullptr;
  destination = nullptr;
  packedCrcHeader = nullptr;
  commandChar = 0;
  // Both CRCs start from all ones, the usual CRC-32 starting value.
  unpackedCrc = packedCrc = 0xFFFFFFFFu;
  memoryRoom = 0;
  memoryCursor = nullptr;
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

void PackedStream::setCipher(uint32_t version, const char* password, const uint8_t* salt,
                             bool version36) {
  // An empty or null password leaves decryptVersion at 0, which turns decryption off in
  // readPacked.
  decryptVersion = (password && password[0]) ? version : 0;
  // The key itself is set up by the cipher when it is wired in; until then
  // encrypted data passes undecrypted and fails its CRC check.
  (void)salt;
  (void)version36;
}

void PackedStream::decryptInPlace(uint8_t* bytes, size_t length) {
  (void)bytes;
  (void)length;
}

bool PackedStream::switchToNextVolume() { return false; }

int PackedStream::readPacked(uint8_t* buffer, int count) {
  int total = 0;
  int last = 0;
  uint8_t* cursor = buffer;
  while (count > 0) {
    int n = count;
    // Once packedLeft reaches 0, n is 0 and the source is not read at all, so the call returns
    // whatever it has gathered so far.
    if (uint64_t(n) > packedLeft) n = int(packedLeft);
    if (!source || !source->isOpen()) return -1;
    last = n > 0 ? source->read(cursor, n) : 0;
    if (last > 0) {
      const EntryHeader* h = packedCrcHeader ? packedCrcHeader : &source->fileHeader;
      // The packed CRC is kept only for entries whose header marks them as continuing in a later
      // volume.
      if (h->flags & kFileSplitAfter) packedCrc = crc32Update(packedCrc, cursor, size_t(last));
    }
    if (last < 0) break;
    packedRead += uint64_t(last);
    total += last;
    cursor += last;
    count -= last;
    packedLeft -= uint64_t(last);
    // When this volume's part runs out and the entry goes on, the loop carries on only if
    // switching volumes succeeds; a failed switch stops the archive.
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
  if (decryptVersion != 0 && total > 0) decryptInPlace(buffer, (size_t(total) + 15) & ~size_t(15));
  checkUserBreak();
  return total;
}

void PackedStream::writeUnpacked(const uint8_t* bytes, size_t length) {
  if (toMemory) {
    // A write larger than the room left is not copied, yet it is still counted and checksummed.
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
  uint8_t* buffer = new uint8_t[kChunk];
  uint64_t left = size;
  for (;;) {
    int got = stream.readPacked(buffer, kChunk);
    if (got <= 0) break;
    // The last chunk is cut at size: with size 70000, the second 65536-byte read writes only 4464
    // bytes.
    size_t n = uint64_t(got) < left ? size_t(got) : size_t(left);
    stream.writeUnpacked(buffer, n);
    left -= n;
  }
  delete[] buffer;
}
