/*
 * Checks the CBC encryptor against known answers on both the hardware and software AES paths,
 * checks that the module's decryptor undoes what it produces, checks that two system-random draws
 * differ, and checks the limits of the password holder. encryptWith turns the hardware path on or
 * off through setAesHardwareAllowed for one run and turns it back on before it returns, so every
 * other test runs with hardware allowed.
 */
#include "pack/crypt_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypt/aes.h"
#include "unit/hex.h"

namespace {

std::vector<uint8_t> encryptWith(bool hardware, const std::vector<uint8_t>& key,
                                 const std::vector<uint8_t>& iv, std::vector<uint8_t> data) {
  setAesHardwareAllowed(hardware);
  CbcEncryptor encryptor;
  encryptor.setup(key.data(), iv.data());
  // Two calls: the chain must carry over.
  size_t first = data.size() / 32;
  encryptor.encrypt(data.data(), first, data.data());
  encryptor.encrypt(data.data() + 16 * first, data.size() / 16 - first, data.data() + 16 * first);
  setAesHardwareAllowed(true);
  return data;
}

TEST(CbcEncryptorTest, KnownAnswersOnBothPaths) {
  for (bool hardware : {false, true}) {
    // FIPS-197 appendix C.1 (zero IV: one CBC block is the bare cipher).
    EXPECT_EQ(encryptWith(hardware, fromHex("000102030405060708090a0b0c0d0e0f"),
                          std::vector<uint8_t>(16), fromHex("00112233445566778899aabbccddeeff")),
              fromHex("69c4e0d86a7b0430d8cdb78070b4c55a"));
    // NIST SP 800-38A F.2.1.
    EXPECT_EQ(encryptWith(hardware, fromHex("2b7e151628aed2a6abf7158809cf4f3c"),
                          fromHex("000102030405060708090a0b0c0d0e0f"),
                          fromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                  "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710")),
              fromHex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
                      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"));
  }
}

TEST(CbcEncryptorTest, ModuleDecryptsWhatTheMakerEncrypts) {
  // A fixed seed keeps the key, IV and data the same on every run.
  std::mt19937 random(11);
  std::vector<uint8_t> key(16), iv(16), plain(16 * 37);
  for (auto& b : key) b = uint8_t(random());
  for (auto& b : iv) b = uint8_t(random());
  for (auto& b : plain) b = uint8_t(random());
  std::vector<uint8_t> sealed = encryptWith(false, key, iv, plain);
  // Both paths must give identical ciphertext for all 37 blocks.
  EXPECT_EQ(sealed, encryptWith(true, key, iv, plain));
  FileCipher cipher;
  aesSetup(cipher, key.data(), iv.data());
  aesDecryptInPlace(cipher, sealed.data(), int(sealed.size()));
  EXPECT_EQ(sealed, plain);
}

TEST(SystemRandomTest, DrawsDiffer) {
  uint8_t a[16] = {}, b[16] = {};
  fillSystemRandom(a, sizeof a);
  fillSystemRandom(b, sizeof b);
  EXPECT_NE(0, memcmp(a, b, 16));
}

TEST(SecretPasswordTest, KeepsOnlyWhatTheModuleCanTake) {
  SecretPassword password;
  EXPECT_TRUE(password.assign("abc", 3));
  EXPECT_STREQ(password.text(), "abc");
  std::string longest(kMaxPasswordBytes, 'x');
  EXPECT_TRUE(password.assign(longest.data(), longest.size()));
  std::string tooLong(kMaxPasswordBytes + 1, 'x');
  EXPECT_FALSE(password.assign(tooLong.data(), tooLong.size()));
  // A rejected assign leaves the holder empty even after an earlier success.
  EXPECT_TRUE(password.empty());
  EXPECT_FALSE(password.assign("", 0));
  // An embedded zero byte is rejected, as is an empty password.
  EXPECT_FALSE(password.assign("a\0b", 3));
}

}  // namespace
