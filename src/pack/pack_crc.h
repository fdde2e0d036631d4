// Temporary: table CRC-32 for the maker until the shared one is in place.
#pragma once
#include <cstddef>
#include <cstdint>

inline uint32_t packCrcUpdate(uint32_t crc, const uint8_t* data, size_t size) {
  static uint32_t table[256];
  if (table[1] == 0)
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
      table[i] = c;
    }
  for (size_t i = 0; i < size; i++) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}
