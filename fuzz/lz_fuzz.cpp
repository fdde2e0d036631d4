// The LZ decoder on its own (Huffman tables, matches, filter records and the
// PPMd blocks it switches to), on one to four files that share the decoder
// the way a solid archive's files do.
//
// Input: a control byte (bit 0: version 36 rather than 29; bit 1: solid;
// bits 2-3: files - 1), a 24-bit unpacked size for each file, then the
// packed bytes, cut into equal parts, one per file.
#include <cstdlib>

#include "decoder_io.h"
#include "fuzz_support.h"
#include "unpack/crc32.h"
#include "unpack/lz_decoder.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  buildCrcTable();
  buildDistanceTables();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int version = (data[0] & 1) ? 36 : 29;
  const bool solid = (data[0] & 2) != 0;
  const size_t files = ((data[0] >> 2) & 3) + 1;
  if (size < 1 + 3 * files) return 0;
  uint32_t unpacked[4];
  for (size_t i = 0; i < files; i++) unpacked[i] = controlValue(data + 1 + 3 * i, 3);
  const uint8_t* packed = data + 1 + 3 * files;
  const size_t packedSize = size - 1 - 3 * files;
  const size_t part = packedSize / files;

  beginFuzzInput();
  CountingIO io;
  LzDecoder decoder(&io);
  if (!decoder.valid() || !decoder.setWindow()) return 0;
  runToEnd([&] {
    for (size_t i = 0; i < files; i++) {
      const size_t length = i + 1 == files ? packedSize - part * i : part;
      io.setPacked(packed + part * i, length);
      io.written = 0;
      decoder.destSize = unpacked[i];
      decoder.decodeFile(version, solid && i > 0);
      // Never more than the file's size reaches the output.
      if (io.written > unpacked[i]) std::abort();
    }
  });
  return 0;
}
