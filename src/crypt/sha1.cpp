/*
 * Implements SHA-1 with a 16-word rolling schedule, in both the standard flavour and the in-place
 * one. Both sha1Update overloads lead to update, which keeps the 64-bit bit count, fills the
 * context buffer and runs transform on each complete block. Only blocks read straight from the
 * caller's data get the schedule written back. sha1Final pads through the same update path, copies
 * H0..H4 and wipes the context, so sha1Init must come before any reuse. sha1Digest chains the
 * three calls and writes the words out big-endian.
 */
#include "crypt/sha1.h"

#include <cstring>

#include "crypt/secure_wipe.h"

namespace {

// Shift counts here are only 1, 5 and 30, so v >> (32 - n) never shifts by 32.
inline uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline uint32_t loadBigEndian(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Used only for the write-back, which stores each schedule word least significant byte first.
inline void storeLittleEndian(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// The schedule is a 16-word ring: W[t] replaces W[t-16]. After 80 rounds the
// ring holds W[64..79], slot k holding W[64+k].
#define SCHED(t) (w[(t) & 15] = rol(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t) & 15], 1))
// In SCHED, slots (t+13), (t+8) and (t+2) modulo 16 hold W[t-3], W[t-8] and W[t-14], and slot t
// still holds W[t-16], so the standard expansion happens in place. R0 serves rounds 0 to 15 from
// the loaded words. Each call renames the five working variables rather than moving them.
#define R0(v, x, y, z, u, t) u += ((x & (y ^ z)) ^ z) + w[t] + 0x5A827999 + rol(v, 5); x = rol(x, 30);
#define R1(v, x, y, z, u, t) u += ((x & (y ^ z)) ^ z) + SCHED(t) + 0x5A827999 + rol(v, 5); x = rol(x, 30);
#define R2(v, x, y, z, u, t) u += (x ^ y ^ z) + SCHED(t) + 0x6ED9EBA1 + rol(v, 5); x = rol(x, 30);
#define R3(v, x, y, z, u, t) u += (((x | y) & z) | (x & y)) + SCHED(t) + 0x8F1BBCDC + rol(v, 5); x = rol(x, 30);
#define R4(v, x, y, z, u, t) u += (x ^ y ^ z) + SCHED(t) + 0xCA62C1D6 + rol(v, 5); x = rol(x, 30);

// One block. With writeBack the block is left holding W[64..79], each word
// little-endian, as the in-place flavour requires.
void transform(uint32_t state[5], uint8_t block[64], bool writeBack) {
  uint32_t w[16];
  for (int t = 0; t < 16; ++t) w[t] = loadBigEndian(block + 4 * t);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

  R0(a, b, c, d, e, 0) R0(e, a, b, c, d, 1) R0(d, e, a, b, c, 2) R0(c, d, e, a, b, 3)
  R0(b, c, d, e, a, 4) R0(a, b, c, d, e, 5) R0(e, a, b, c, d, 6) R0(d, e, a, b, c, 7)
  R0(c, d, e, a, b, 8) R0(b, c, d, e, a, 9) R0(a, b, c, d, e, 10) R0(e, a, b, c, d, 11)
  R0(d, e, a, b, c, 12) R0(c, d, e, a, b, 13) R0(b, c, d, e, a, 14) R0(a, b, c, d, e, 15)
  R1(e, a, b, c, d, 16) R1(d, e, a, b, c, 17) R1(c, d, e, a, b, 18) R1(b, c, d, e, a, 19)
  R2(a, b, c, d, e, 20) R2(e, a, b, c, d, 21) R2(d, e, a, b, c, 22) R2(c, d, e, a, b, 23)
  R2(b, c, d, e, a, 24) R2(a, b, c, d, e, 25) R2(e, a, b, c, d, 26) R2(d, e, a, b, c, 27)
  R2(c, d, e, a, b, 28) R2(b, c, d, e, a, 29) R2(a, b, c, d, e, 30) R2(e, a, b, c, d, 31)
  R2(d, e, a, b, c, 32) R2(c, d, e, a, b, 33) R2(b, c, d, e, a, 34) R2(a, b, c, d, e, 35)
  R2(e, a, b, c, d, 36) R2(d, e, a, b, c, 37) R2(c, d, e, a, b, 38) R2(b, c, d, e, a, 39)
  R3(a, b, c, d, e, 40) R3(e, a, b, c, d, 41) R3(d, e, a, b, c, 42) R3(c, d, e, a, b, 43)
  R3(b, c, d, e, a, 44) R3(a, b, c, d, e, 45) R3(e, a, b, c, d, 46) R3(d, e, a, b, c, 47)
  R3(c, d, e, a, b, 48) R3(b, c, d, e, a, 49) R3(a, b, c, d, e, 50) R3(e, a, b, c, d, 51)
  R3(d, e, a, b, c, 52) R3(c, d, e, a, b, 53) R3(b, c, d, e, a, 54) R3(a, b, c, d, e, 55)
  R3(e, a, b, c, d, 56) R3(d, e, a, b, c, 57) R3(c, d, e, a, b, 58) R3(b, c, d, e, a, 59)
  R4(a, b, c, d, e, 60) R4(e, a, b, c, d, 61) R4(d, e, a, b, c, 62) R4(c, d, e, a, b, 63)
  R4(b, c, d, e, a, 64) R4(a, b, c, d, e, 65) R4(e, a, b, c, d, 66) R4(d, e, a, b, c, 67)
  R4(c, d, e, a, b, 68) R4(b, c, d, e, a, 69) R4(a, b, c, d, e, 70) R4(e, a, b, c, d, 71)
  R4(d, e, a, b, c, 72) R4(c, d, e, a, b, 73) R4(b, c, d, e, a, 74) R4(a, b, c, d, e, 75)
  R4(e, a, b, c, d, 76) R4(d, e, a, b, c, 77) R4(c, d, e, a, b, 78) R4(b, c, d, e, a, 79)

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  // Without writeBack the block is only read, which is what keeps the standard flavour from
  // touching the caller's bytes.
  if (writeBack) {
    for (int k = 0; k < 16; ++k) storeLittleEndian(block + 4 * k, w[k]);
  }
}

#undef SCHED
#undef R0
#undef R1
#undef R2
#undef R3
#undef R4

// Example: with 10 bytes buffered and length 200, 54 bytes complete the buffer's block. The blocks
// at data+54 and data+118 are transformed straight from data (and overwritten with writeBack), and
// the last 18 bytes are buffered, 210 mod 64 being 18.
void update(Sha1Context& context, uint8_t* data, size_t length, bool writeBack) {
  if (length == 0) return;
  // The bytes already buffered follow from the bit count, so it is read before being advanced.
  size_t used = (context.countLow >> 3) & 63;
  uint64_t bits = uint64_t(length) << 3;
  uint32_t before = context.countLow;
  context.countLow += uint32_t(bits);
  // A wrap of the low word carries into the high word; bits >> 32 is nonzero only for lengths of
  // 512 MiB and more.
  if (context.countLow < before) ++context.countHigh;
  context.countHigh += uint32_t(bits >> 32);

  size_t i = 0;
  if (used + length >= 64) {
    i = 64 - used;
    memcpy(context.buffer + used, data, i);
    // The buffer's own block: what the transform leaves there is never read.
    transform(context.state, context.buffer, false);
    for (; i + 63 < length; i += 64) transform(context.state, data + i, writeBack);
    used = 0;
  }
  memcpy(context.buffer + used, data + i, length - i);
}

void pad(Sha1Context& context) {
  // Captured before the padding is added, since update advances the bit count; stored high word
  // first, most significant byte first.
  uint8_t count[8];
  for (int k = 0; k < 4; ++k) {
    count[k] = uint8_t(context.countHigh >> (24 - 8 * k));
    count[4 + k] = uint8_t(context.countLow >> (24 - 8 * k));
  }
  uint8_t padding[64] = {0x80};
  size_t used = (context.countLow >> 3) & 63;
  // Example: 60 bytes buffered take 120 - 60 = 60 padding bytes, reaching byte 56 of the next
  // block, so the 8 count bytes end it exactly. With 56 buffered the maximum of 64 is used, the
  // size of padding.
  size_t padLength = used < 56 ? 56 - used : 120 - used;
  // Padding comes from local arrays, so both flavours hash it identically.
  update(context, padding, padLength, false);
  update(context, count, 8, false);
}

}  // namespace

void sha1Init(Sha1Context& context) {
  context.state[0] = 0x67452301;
  context.state[1] = 0xEFCDAB89;
  context.state[2] = 0x98BADCFE;
  context.state[3] = 0x10325476;
  context.state[4] = 0xC3D2E1F0;
  context.countLow = 0;
  context.countHigh = 0;
  memset(context.buffer, 0, sizeof context.buffer);
}

// version36 false selects the in-place flavour, so writeBack is its negation.
void sha1Update(Sha1Context& context, uint8_t* data, size_t length, bool version36) {
  update(context, data, length, !version36);
}

void sha1Update(Sha1Context& context, const uint8_t* data, size_t length) {
  // The standard flavour never writes through data.
  update(context, const_cast<uint8_t*>(data), length, false);
}

void sha1Final(Sha1Context& context, uint32_t digest[5], bool version36) {
  pad(context);
  for (int k = 0; k < 5; ++k) digest[k] = context.state[k];
  // The context held key material of the derivation: leave nothing behind.
  secureWipe(&context, sizeof context);
}

// Always the standard flavour: the const overload never writes back.
void sha1Digest(const void* data, size_t length, uint8_t out[20]) {
  Sha1Context context;
  sha1Init(context);
  sha1Update(context, static_cast<const uint8_t*>(data), length);
  uint32_t digest[5];
  sha1Final(context, digest, true);
  for (int k = 0; k < 5; ++k) {
    out[4 * k] = uint8_t(digest[k] >> 24);
    out[4 * k + 1] = uint8_t(digest[k] >> 16);
    out[4 * k + 2] = uint8_t(digest[k] >> 8);
    out[4 * k + 3] = uint8_t(digest[k]);
  }
}
