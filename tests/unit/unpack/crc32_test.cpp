/*
 * Checks the CRC-32 table and three update routines against the reflected CRC-32 with polynomial
 * 0xEDB88320 and its standard check values. crc32Update takes and returns the raw register, with
 * no initial or final inversion, so crcOf seeds 0xFFFFFFFF and inverts the result.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "unpack/crc32.h"

namespace {
uint32_t crcOf(const void* data, size_t size) { return ~crc32Update(0xFFFFFFFFu, data, size); }

// One byte at a time with the plain table: the reference the fast loop must equal.
uint32_t plainUpdate(uint32_t crc, const uint8_t* p, size_t n) {
  while (n-- > 0) crc = crcTable[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}
}  // namespace

TEST(Crc32, TableIsTheStandardReflectedOne) {
  // buildCrcTable fills crcTable, which plainUpdate also reads, so it runs before either is used.
  buildCrcTable();
  EXPECT_EQ(crcTable[0], 0u);
  EXPECT_EQ(crcTable[1], 0x77073096u);
  EXPECT_EQ(crcTable[128], 0xEDB88320u);
  EXPECT_EQ(crcTable[255], 0x2D02EF8Du);
}

TEST(Crc32, KnownValues) {
  struct Case {
    const char* text;
    uint32_t crc;
  } cases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const Case& c : cases) EXPECT_EQ(crcOf(c.text, std::strlen(c.text)), c.crc) << c.text;
}

TEST(Crc32, FastLoopsEqualPlainTableForEveryLengthAndAlignment) {
  std::vector<uint8_t> data(700);
  uint32_t x = 12345;
  // A fixed-seed linear congruential generator gives the same 700 bytes on every run.
  for (auto& b : data) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  buildCrcTable();
  for (size_t offset = 0; offset < 8; offset++)
    for (size_t len = 0; len + offset <= data.size(); len += (len < 300 ? 1 : 37)) {
      uint32_t want = plainUpdate(0x12345678u, data.data() + offset, len);
      ASSERT_EQ(crc32Update(0x12345678u, data.data() + offset, len), want)
          << "offset " << offset << " length " << len;
      ASSERT_EQ(crc32UpdateSliced(0x12345678u, data.data() + offset, len), want)
          << "offset " << offset << " length " << len;
      ASSERT_EQ(crc32UpdateFolded(0x12345678u, data.data() + offset, len), want)
          << "offset " << offset << " length " << len;
    }
}

TEST(Crc32, RunningValueCarriesAcrossPieces) {
  const char* text = "The quick brown fox jumps over the lazy dog";
  size_t n = std::strlen(text);
  // Cutting at every point, including 0 and n, must give the same CRC, so the register is the
  // whole state carried between pieces.
  for (size_t cut = 0; cut <= n; cut++) {
    uint32_t crc = crc32Update(0xFFFFFFFFu, text, cut);
    crc = crc32Update(crc, text + cut, n - cut);
    ASSERT_EQ(~crc, 0x414FA339u) << cut;
  }
}
