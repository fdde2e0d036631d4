// One entry's data from the archive to where it goes: the stream set up for
// the entry, the bytes copied (stored) or decoded, the CRC compared. File
// extraction, service data and the maker's test all unpack through here.
#pragma once
#include <cstdint>

#include "archive/block_format.h"
#include "extract/packed_stream.h"

class ArchiveReader;
class LzDecoder;

class EntryUnpacker {
 public:
  EntryUnpacker() = default;
  ~EntryUnpacker();
  EntryUnpacker(const EntryUnpacker&) = delete;
  EntryUnpacker& operator=(const EntryUnpacker&) = delete;

  // Unpacks the data of entry h, which begins at the reader's position and
  // is packedSize bytes long; at most unpackedSize bytes reach the stream's
  // write side. Where those go (file, memory, nowhere) and whether progress
  // shows is set on stream first; everything else about the entry (counts,
  // CRCs, cipher, the source and its split flag) is set here. The password
  // is used when the entry is encrypted. True when the CRC of the unpacked
  // bytes matches the header's.
  bool unpack(ArchiveReader& reader, const EntryHeader& h, uint64_t packedSize,
              uint64_t unpackedSize, const char* password);

  PackedStream stream;

 private:
  // Made with its window at the first compressed entry; in a solid archive
  // it carries its window, tables and distances from entry to entry.
  LzDecoder* decoder_ = nullptr;
};
