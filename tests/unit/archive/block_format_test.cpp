/*
 * Checks the block-format helpers one at a time: the marker built at run time, the 16-bit header
 * checksum, and the extended-time encoding that writeExtendedTime and readExtendedTime must agree
 * on. Each test feeds fixed inputs and compares the exact results.
 */
#include "archive/block_format.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(BlockFormat, MarkerIsBuiltAtRunTime) {
  uint8_t marker[kMarkerSize];
  makeArchiveMarker(marker);
  const uint8_t expected[kMarkerSize] = {'V', 'y', 'l', '!', 0x1A, 0x07, 0x00};
  EXPECT_EQ(0, std::memcmp(marker, expected, kMarkerSize));
}

TEST(BlockFormat, HeaderChecksumSkipsTheChecksumField) {
  // CRC-32 of "123456789" is 0xCBF43926; the first two bytes are not covered.
  const uint8_t header[] = {0xAA, 0xBB, '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // The result is the low half of the CRC-32 taken from byte 2 onwards.
  EXPECT_EQ(0x3926, headerChecksum(header, sizeof header));
  // Covering only the checksum field leaves no bytes, which gives 0.
  EXPECT_EQ(0, headerChecksum(header, 2));
}

TEST(BlockFormat, ExtendedTimeRoundTripsEveryPrecision) {
  // The values range from zero through one, two and three bytes up to past one second (10000000
  // units of 100 ns).
  const uint32_t extras[] = {0, 1, 0x100, 0x10000, 9999999, 10000000, 10000001, 19999999};
  for (uint32_t extra : extras) {
    // Slot 2 is absent and slot 3 has a bare DOS time, so mixed presence is encoded too.
    HeaderTime in[4] = {{true, 0x32C74125, extra}, {true, 0x32C74000, extra / 3}, {}, {true, 7, 0}};
    uint8_t bytes[32];
    size_t n = writeExtendedTime(in, bytes);
    // Every slot is filled with other values first, so the read must set or clear each one; slot 0
    // keeps the input's DOS time because the reader leaves that value as it finds it.
    HeaderTime out[4] = {{true, 0x32C74125, 0}, {true, 1, 1}, {true, 1, 1}, {}};
    EXPECT_EQ(n, readExtendedTime(bytes, n, out)) << extra;
    for (int t = 0; t < 4; t++) {
      EXPECT_EQ(in[t].present, out[t].present) << extra << " " << t;
      if (!in[t].present) continue;
      EXPECT_EQ(in[t].dosTime, out[t].dosTime) << extra << " " << t;
      EXPECT_EQ(in[t].extra100ns, out[t].extra100ns) << extra << " " << t;
    }
  }
}

TEST(BlockFormat, ExtendedTimeOneSecondBitWithoutFraction) {
  const uint8_t bytes[] = {0x00, 0xC0};  // modified: present, +1 s, no bytes
  HeaderTime t[4] = {{true, 100, 0}, {}, {}, {}};
  EXPECT_EQ(2u, readExtendedTime(bytes, sizeof bytes, t));
  // The one-second bit on its own adds 10000000 units of 100 ns and leaves the DOS time unchanged.
  EXPECT_EQ(10000000u, t[TimeModified].extra100ns);
  EXPECT_EQ(100u, t[TimeModified].dosTime);
}
