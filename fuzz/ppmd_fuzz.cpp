// The PPMd blocks of the LZ decoder: the input is a block's packed bytes
// behind a header made from its first two bytes, always a block that starts
// a fresh model of 1 to 4 MB (order and escape byte as the input says), so
// that the model's restarts when its memory runs out come quickly. Then up
// to 1 MB is decoded: symbols, escapes to matches, new tables and filters.
#include <cstdlib>
#include <vector>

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
  if (size < 3) return 0;
  std::vector<uint8_t> packed(data, data + size);
  // A PPMd block (bit 7) that starts a fresh model (bit 5); bits 0-4 the
  // order, bit 6 an escape byte.
  packed[0] = uint8_t(0x80 | 0x20 | (data[0] & 0x5F));
  packed[1] = uint8_t(data[1] & 3);  // megabytes - 1
  const uint32_t unpacked = 1u << 20;

  beginFuzzInput();
  CountingIO io;
  LzDecoder decoder(&io);
  if (!decoder.valid() || !decoder.setWindow()) return 0;
  runToEnd([&] {
    io.setPacked(packed.data(), packed.size());
    decoder.destSize = unpacked;
    decoder.decodeFile(29, false);
    if (io.written > unpacked) std::abort();
  });
  return 0;
}
