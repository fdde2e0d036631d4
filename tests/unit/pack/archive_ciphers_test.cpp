/*
 * Checks the writer's password ciphers against the module's own key derivation and AES decryption.
 * For entry data, beginEntry fills in a fresh salt, put encrypts pieces of any size into a sink,
 * and endEntry writes the padded last block. The decrypt helper derives the key from the password
 * and salt and decrypts the whole buffer in place. For headers, seal returns the salt followed by
 * the padded ciphertext.
 */
#include "pack/archive_ciphers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "crypt/key_derivation.h"

namespace {

struct VectorSink : PackSink {
  std::vector<uint8_t> bytes;
  void put(const uint8_t* data, size_t size) override { bytes.insert(bytes.end(), data, data + size); }
};

// data is taken by value, so it can be decrypted in place and returned without touching the
// caller's copy.
std::vector<uint8_t> decrypt(const char* password, const uint8_t* salt, bool version36,
                             std::vector<uint8_t> data) {
  FileCipher cipher;
  deriveKey(cipher, password, salt, version36, false);
  aesDecryptInPlace(cipher, data.data(), int(data.size()));
  return data;
}

// Uneven pieces across block boundaries, padded at the end, read back by the
// module's own key set-up; each entry gets a salt of its own.
TEST(ArchiveCiphersTest, EntryDataDecryptsWithTheModulesKey) {
  SecretPassword password;
  ASSERT_TRUE(password.assign("s3cret", 6));
  PasswordEntryCipher cipher(password);
  std::vector<uint8_t> plain(100);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i * 3 + 1);

  uint8_t salts[2][kSaltSize];
  for (int entry = 0; entry < 2; ++entry) {
    ASSERT_TRUE(cipher.beginEntry(kFormatVersion29, salts[entry]));
    VectorSink sink;
    // Pieces of 5, 11, 40, 1 and 43 bytes add up to 100 and do not line up with 16-byte blocks.
    size_t pieces[] = {5, 11, 40, 1, 43};
    size_t at = 0;
    for (size_t n : pieces) {
      cipher.put(plain.data() + at, n, sink);
      at += n;
    }
    cipher.endEntry(sink);
    // 100 bytes padded to 112, which is seven 16-byte blocks; the 12 pad bytes are expected to
    // decrypt to zeros.
    ASSERT_EQ(sink.bytes.size(), 112u);
    std::vector<uint8_t> back = decrypt("s3cret", salts[entry], false, sink.bytes);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), back.begin()));
    EXPECT_EQ(std::vector<uint8_t>(back.begin() + 100, back.end()), std::vector<uint8_t>(12, 0));
  }
  // Each beginEntry must produce a different salt.
  EXPECT_NE(0, memcmp(salts[0], salts[1], kSaltSize));
}

TEST(ArchiveCiphersTest, SealedHeaderIsSaltThenPaddedCipherText) {
  SecretPassword password;
  ASSERT_TRUE(password.assign("hdr", 3));
  PasswordHeaderCipher cipher(password);
  std::vector<uint8_t> header(33);
  for (size_t i = 0; i < header.size(); ++i) header[i] = uint8_t(0x40 + i);
  std::vector<uint8_t> sealed = cipher.seal(header);
  // An 8-byte salt, plus the 33-byte header padded up to 48.
  ASSERT_EQ(sealed.size(), 8u + 48u);
  // Rewriting a header in place needs the same size; the salt stays too.
  std::vector<uint8_t> again = cipher.seal(header);
  // Sealing again must give identical bytes, salt included.
  EXPECT_EQ(again, sealed);
  std::vector<uint8_t> body(sealed.begin() + 8, sealed.end());
  // cryptVersion() >= 36 selects which key derivation the helper uses.
  std::vector<uint8_t> back = decrypt("hdr", sealed.data(), cipher.cryptVersion() >= 36, body);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), back.begin()));
}

}  // namespace
