#include "unpack/crc32.h"

#include <cstring>

uint32_t crcTable[256];

namespace {
// slice[k][b] is the CRC contribution of byte b followed by k zero bytes, so
// sixteen bytes are folded per step with sixteen independent lookups.
constexpr int kSlices = 16;
uint32_t slice[kSlices][256];

inline uint32_t load32(const uint8_t* p) {
  // Little-endian assembly: the engine runs on x86 and x86_64 only, but this
  // keeps the result right anywhere and compiles to one load there.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
}  // namespace

void buildCrcTable() {
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; bit++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    slice[0][i] = c;
  }
  for (int k = 1; k < kSlices; k++)
    for (int i = 0; i < 256; i++)
      slice[k][i] = (slice[k - 1][i] >> 8) ^ slice[0][slice[k - 1][i] & 0xFF];
  std::memcpy(crcTable, slice[0], sizeof crcTable);
}

uint32_t crc32Update(uint32_t crc, const void* data, size_t length) {
  if (crcTable[1] == 0) buildCrcTable();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (length >= kSlices) {
    uint32_t a = load32(p) ^ crc;
    uint32_t b = load32(p + 4);
    uint32_t c = load32(p + 8);
    uint32_t d = load32(p + 12);
    crc = slice[15][a & 0xFF] ^ slice[14][(a >> 8) & 0xFF] ^ slice[13][(a >> 16) & 0xFF] ^
          slice[12][a >> 24] ^ slice[11][b & 0xFF] ^ slice[10][(b >> 8) & 0xFF] ^
          slice[9][(b >> 16) & 0xFF] ^ slice[8][b >> 24] ^ slice[7][c & 0xFF] ^
          slice[6][(c >> 8) & 0xFF] ^ slice[5][(c >> 16) & 0xFF] ^ slice[4][c >> 24] ^
          slice[3][d & 0xFF] ^ slice[2][(d >> 8) & 0xFF] ^ slice[1][(d >> 16) & 0xFF] ^
          slice[0][d >> 24];
    p += kSlices;
    length -= kSlices;
  }
  while (length-- > 0) crc = crcTable[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}
