/*
 * Computes block header checksums and writes and reads the extended-time field of entry headers;
 * the writer and reader use the same bit layout, so one undoes the other.
 */
#include "archive/block_format.h"

#include "unpack/crc32.h"

uint16_t headerChecksum(const uint8_t* header, size_t length) {
  if (length <= 2) return 0;
  // Complemented CRC-32 of the bytes after the 2-byte stored checksum, cut to 16 bits.
  return uint16_t(~crc32Update(0xFFFFFFFFu, header + 2, length - 2));
}

namespace {
constexpr uint32_t kOneSecond = 10000000;  // in 100 ns units
constexpr uint32_t kMaxFraction = 0xFFFFFF;
}  // namespace

size_t writeExtendedTime(const HeaderTime times[4], uint8_t* out) {
  uint16_t word = 0;
  size_t pos = 2;
  for (int t = 0; t < 4; t++) {
    const HeaderTime& ht = times[t];
    if (!ht.present) continue;
    // Each time gets a 4-bit code at bits 12 - 4t of the word: 8 present, 4 one extra second, and
    // the low two bits give the fraction's byte count.
    uint32_t r = 0x8;
    uint32_t extra = ht.extra100ns;
    if (extra >= kOneSecond) {
      r |= 0x4;
      extra -= kOneSecond;
    }
    if (extra > kMaxFraction) extra = kMaxFraction;
    // Trailing zero bytes of the 24-bit fraction are not stored.
    uint32_t count = extra == 0 ? 0 : (extra & 0xFF) ? 3 : (extra & 0xFF00) ? 2 : 1;
    r |= count;
    word |= uint16_t(r << (12 - 4 * t));
    // The modification time's base stays in the header's own dosTime field.
    if (t != TimeModified) {
      putLe32(out + pos, ht.dosTime);
      pos += 4;
    }
    for (uint32_t k = 0; k < count; k++) out[pos++] = uint8_t(extra >> (8 * (k + 3 - count)));
  }
  putLe16(out, word);
  return pos;
}

size_t readExtendedTime(const uint8_t* data, size_t size, HeaderTime times[4]) {
  size_t pos = 0;
  auto byteAt = [&](size_t i) -> uint32_t { return i < size ? data[i] : 0; };
  uint16_t word = uint16_t(byteAt(0) | (byteAt(1) << 8));
  pos = 2;
  for (int t = 0; t < 4; t++) {
    uint32_t r = (word >> (12 - 4 * t)) & 0xF;
    HeaderTime& ht = times[t];
    if (!(r & 0x8)) {
      // The modification time is always known from the header's own field.
      if (t != TimeModified) ht = HeaderTime{};
      continue;
    }
    if (t != TimeModified) {
      ht.dosTime = byteAt(pos) | (byteAt(pos + 1) << 8) | (byteAt(pos + 2) << 16) |
                   (byteAt(pos + 3) << 24);
      pos += 4;
    }
    ht.present = true;
    ht.extra100ns = (r & 0x4) ? kOneSecond : 0;
    uint32_t count = r & 0x3;
    uint32_t fraction = 0;
    // Rebuilds the fraction from its high bytes, e.g. count 1 with byte 0x12 gives 0x120000.
    for (uint32_t k = 0; k < count; k++) fraction |= byteAt(pos++) << (8 * (k + 3 - count));
    ht.extra100ns += fraction;
  }
  // Clamped so a field cut short never reports more bytes than exist.
  return pos < size ? pos : size;
}
