#include "crypt/sha1.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string hex(const uint8_t* bytes, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::string digestOf(const std::string& text) {
  uint8_t out[20];
  sha1Digest(text.data(), text.size(), out);
  return hex(out, 20);
}

TEST(Sha1Test, StandardVectors) {
  struct Case {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) EXPECT_EQ(digestOf(c.message), c.digest) << c.message.size();
}

// Feeding in uneven pieces crosses the buffer/direct-block boundary in every
// way; both flavours must still produce the standard digest.
TEST(Sha1Test, PiecewiseUpdatesGiveTheStandardDigestInBothFlavours) {
  std::vector<uint8_t> message(1000);
  for (size_t i = 0; i < message.size(); ++i) message[i] = uint8_t(i * 7 + 3);
  uint8_t expected[20];
  sha1Digest(message.data(), message.size(), expected);
  for (bool version36 : {true, false}) {
    for (size_t piece : {1u, 3u, 63u, 64u, 65u, 200u}) {
      std::vector<uint8_t> copy = message;
      Sha1Context context;
      sha1Init(context);
      for (size_t at = 0; at < copy.size(); at += piece) {
        sha1Update(context, copy.data() + at, std::min(piece, copy.size() - at), version36);
      }
      uint32_t words[5];
      sha1Final(context, words, version36);
      uint8_t got[20];
      for (int k = 0; k < 5; ++k) {
        for (int j = 0; j < 4; ++j) got[4 * k + j] = uint8_t(words[k] >> (24 - 8 * j));
      }
      EXPECT_EQ(hex(got, 20), hex(expected, 20)) << version36 << " " << piece;
      EXPECT_EQ(copy == message, version36 || piece < 128)
          << "standard hashing must not write to its input";
    }
  }
}

// The in-place flavour leaves the message schedule W[64..79] in a block it
// hashed straight from the caller's memory, little-endian per word; the
// standard one leaves the bytes alone. The first block of an update goes
// through the context's buffer, so only the second one is rewritten.
TEST(Sha1Test, InPlaceFlavourLeavesTheScheduleInTheCallersBlock) {
  uint8_t data[128];
  for (int i = 0; i < 128; ++i) data[i] = uint8_t(0xA5 ^ (i * 13));
  const uint8_t* block = data + 64;
  // Independent full schedule of the second block.
  uint32_t w[80];
  for (int t = 0; t < 16; ++t) {
    w[t] = (uint32_t(block[4 * t]) << 24) | (uint32_t(block[4 * t + 1]) << 16) |
           (uint32_t(block[4 * t + 2]) << 8) | block[4 * t + 3];
  }
  for (int t = 16; t < 80; ++t) {
    uint32_t v = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];
    w[t] = (v << 1) | (v >> 31);
  }
  uint8_t expected[128];
  memcpy(expected, data, 64);
  for (int k = 0; k < 16; ++k) {
    for (int j = 0; j < 4; ++j) expected[64 + 4 * k + j] = uint8_t(w[64 + k] >> (8 * j));
  }

  uint8_t original[128];
  memcpy(original, data, 128);
  Sha1Context context;
  sha1Init(context);
  sha1Update(context, data, 128, true);
  EXPECT_EQ(0, memcmp(data, original, 128));

  sha1Init(context);
  sha1Update(context, data, 128, false);
  EXPECT_EQ(hex(data, 128), hex(expected, 128));
}

}  // namespace
