/*
 * Sets up the shared stream for one entry, then either copies stored bytes or decodes through an
 * LZ decoder kept across entries, and checks the CRC.
 */
#include "extract/entry_unpack.h"

#include <new>

#include "archive/archive_reader.h"
#include "run/exit_state.h"
#include "unpack/lz_decoder.h"

EntryUnpacker::~EntryUnpacker() { delete decoder_; }

bool EntryUnpacker::unpack(ArchiveReader& reader, const EntryHeader& h, uint64_t packedSize,
                           uint64_t unpackedSize, const char* password) {
  const bool encrypted = (h.flags & kFileEncrypted) != 0;
  stream.packedRead = stream.unpackedWritten = 0;
  // Both CRCs start at all ones; the result is compared against ~h.dataCrc below.
  stream.unpackedCrc = stream.packedCrc = 0xFFFFFFFFu;
  stream.stopArchive = false;
  // Version 0 sets no cipher for a plain entry; the salt is passed only when the header flags one.
  stream.setCipher(encrypted ? h.formatVersion : 0, password,
                   (h.flags & kFileSalt) ? h.salt : nullptr, h.formatVersion >= kFormatVersion36);
  stream.packedLeft = packedSize;
  stream.setFiles(&reader, nullptr);
  stream.continuesInNextVolume = (h.flags & kFileSplitAfter) != 0;
  stream.packedCrcHeader = &h;

  if (h.method == kMethodStore) {
    copyStored(stream, unpackedSize);
  } else {
    // The decoder is made once and reused, so a solid archive's window carries over.
    if (decoder_ == nullptr) {
      decoder_ = new (std::nothrow) LzDecoder(&stream);
      if (decoder_ == nullptr || !decoder_->valid() || !decoder_->setWindow()) failNoMemory();
    }
    decoder_->destSize = unpackedSize;
    decoder_->decodeFile(h.formatVersion, (h.flags & kFileSolid) != 0);
  }
  return stream.unpackedCrc == ~h.dataCrc;
}
