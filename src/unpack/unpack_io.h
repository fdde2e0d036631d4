// The decoders' view of one entry's data: packed bytes come in, decoded bytes
// go out. Decoders know nothing else of where the bytes come from or go: the
// archive file, volumes, decryption, progress and the user's break all sit
// behind this, in extraction's PackedStream (extract/packed_stream.h); tests
// and the maker use memory-backed ones. Calls are per buffer, not
// per symbol, so the virtual dispatch costs nothing measurable.
#pragma once
#include <cstddef>
#include <cstdint>

class UnpackIO {
 public:
  virtual ~UnpackIO() = default;
  // Places up to count packed bytes in buffer; returns the number placed,
  // 0 at the end of the entry's packed data, -1 on failure.
  virtual int readPacked(uint8_t* buffer, int count) = 0;
  // Delivers decoded bytes (checksummed, counted, written or kept).
  virtual void writeUnpacked(const uint8_t* bytes, size_t length) = 0;
};
