/*
 * Checks AES decryption against known answers and against itself, running each parameterized test
 * once with the instruction path forbidden and once allowed. SetUp builds the tables and sets the
 * hardware switch before any cipher is made, and TearDown allows hardware again for later tests.
 * Each test builds a FileCipher with aesSetup from a key and IV, then decrypts by CBC. It checks
 * the plaintext, the byte count returned and the chain the cipher keeps for its next call.
 */
#include "crypt/aes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "unit/hex.h"

namespace {

// Runs a test body once per implementation the processor offers.
class AesPaths : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ensureAesTables();
    setAesHardwareAllowed(GetParam());
    // Allowing hardware does not force it, so a machine without the instructions would run the
    // table path twice; that run is skipped instead.
    if (GetParam() && !aesHardwareActive()) GTEST_SKIP() << "no AES instructions here";
  }
  void TearDown() override { setAesHardwareAllowed(true); }
};

// CBC-AES128 decryption example of NIST SP 800-38A (F.2.2).
const char* kKey = "2b7e151628aed2a6abf7158809cf4f3c";
const char* kIv = "000102030405060708090a0b0c0d0e0f";
const char* kCipherText =
    "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";
const char* kPlainText =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

// The vectors from fromHex live until the end of the full expression, so their data pointers stay
// valid while aesSetup reads them.
FileCipher cipherFor(const char* key, const char* iv) {
  FileCipher cipher;
  aesSetup(cipher, fromHex(key).data(), fromHex(iv).data());
  return cipher;
}

TEST(AesTest, TablesAreBuiltOnDemand) {
  ensureAesTables();
  EXPECT_EQ(aesSbox()[0], 0x63);
  EXPECT_EQ(aesSbox()[0x53], 0xED);
}

TEST_P(AesPaths, Fips197ExampleRunBackwards) {
  // A single known ciphertext block decrypts to its known plaintext under this key.
  FileCipher cipher = cipherFor("000102030405060708090a0b0c0d0e0f", "00000000000000000000000000000000");
  std::vector<uint8_t> in = fromHex("69c4e0d86a7b0430d8cdb78070b4c55a");
  uint8_t out[16];
  aesDecryptBlock(cipher, in.data(), out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 16), fromHex("00112233445566778899aabbccddeeff"));
  // With a zero IV, CBC over one block is the bare inverse cipher.
  EXPECT_EQ(aesDecryptCbc(cipher, in.data(), 16, out), 16);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 16), fromHex("00112233445566778899aabbccddeeff"));
}

TEST_P(AesPaths, CbcKnownAnswerWholeAndSplit) {
  std::vector<uint8_t> cipherText = fromHex(kCipherText);
  std::vector<uint8_t> expected = fromHex(kPlainText);

  FileCipher whole = cipherFor(kKey, kIv);
  std::vector<uint8_t> out(64);
  EXPECT_EQ(aesDecryptCbc(whole, cipherText.data(), 64, out.data()), 64);
  EXPECT_EQ(out, expected);
  // After 64 bytes the chain holds the last ciphertext block, bytes 48 to 63, which the next call
  // uses for its first block.
  EXPECT_EQ(0, memcmp(whole.chain, cipherText.data() + 48, 16));

  // 16 then 48 bytes, in place: the chain carries over between calls.
  FileCipher split = cipherFor(kKey, kIv);
  std::vector<uint8_t> data = cipherText;
  aesDecryptInPlace(split, data.data(), 16);
  aesDecryptInPlace(split, data.data() + 16, 48);
  EXPECT_EQ(data, expected);
}

TEST_P(AesPaths, PartialBlocksAreLeftAlone) {
  std::vector<uint8_t> cipherText = fromHex(kCipherText);
  std::vector<uint8_t> expected = fromHex(kPlainText);

  // 35 bytes: two blocks decrypted, the 3 after them untouched.
  FileCipher cipher = cipherFor(kKey, kIv);
  std::vector<uint8_t> data = cipherText;
  // 35 bytes hold 35 / 16 = 2 whole blocks, so 32 bytes are decrypted and reported.
  EXPECT_EQ(aesDecryptCbc(cipher, data.data(), 35, data.data()), 32);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 32, expected.begin()));
  EXPECT_TRUE(std::equal(data.begin() + 32, data.end(), cipherText.begin() + 32));

  // 15 bytes, or none: nothing decrypted and the chain unchanged.
  FileCipher fresh = cipherFor(kKey, kIv);
  uint8_t before[16];
  memcpy(before, fresh.chain, 16);
  // A negative length is treated like a short one: zero bytes done and the chain kept.
  for (int length : {15, 0, -16}) {
    std::vector<uint8_t> copy = cipherText;
    EXPECT_EQ(aesDecryptCbc(fresh, copy.data(), length, copy.data()), 0);
    EXPECT_EQ(copy, cipherText);
    EXPECT_EQ(0, memcmp(fresh.chain, before, 16));
  }
}

// The instruction path and the table path must agree on every length,
// alignment and split, in place or not.
TEST(AesTest, HardwareAndTablePathsAgree) {
  ensureAesTables();
  if (!aesHardwareActive()) GTEST_SKIP() << "no AES instructions here";
  std::mt19937 random(7);
  for (int trial = 0; trial < 40; ++trial) {
    uint8_t key[16], iv[16];
    for (auto& b : key) b = uint8_t(random());
    for (auto& b : iv) b = uint8_t(random());
    int length = int(random() % 700);
    // An offset of 0 to 15 moves the data off any 16-byte alignment the vector gives.
    int offset = int(random() % 16);
    // Clearing the low four bits rounds the first piece down to whole blocks, so the second call
    // continues the chain; a draw of 37 gives 32.
    int split = length > 0 ? int(random() % (length + 1)) & ~15 : 0;
    std::vector<uint8_t> input(length + offset);
    for (auto& b : input) b = uint8_t(random());

    std::vector<uint8_t> results[2];
    for (int hw = 0; hw < 2; ++hw) {
      setAesHardwareAllowed(hw == 1);
      FileCipher cipher;
      aesSetup(cipher, key, iv);
      std::vector<uint8_t> data = input;
      uint8_t* p = data.data() + offset;
      int done = aesDecryptCbc(cipher, p, split, p);
      done += aesDecryptCbc(cipher, p + split, length - split, p + split);
      // Only whole blocks count, so a length of 700 gives 688.
      EXPECT_EQ(done, length / 16 * 16);
      results[hw] = data;
      // Appending the chain makes the comparison cover the state left for a further call, not only
      // the output.
      results[hw].insert(results[hw].end(), cipher.chain, cipher.chain + 16);
    }
    EXPECT_EQ(results[0], results[1]) << "trial " << trial;
  }
  // This test is not in the fixture, so no TearDown restores the switch.
  setAesHardwareAllowed(true);
}

INSTANTIATE_TEST_SUITE_P(BothImplementations, AesPaths, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // The names become the suffixes of the two test instances.
                           return info.param ? std::string("Hardware") : std::string("Tables");
                         });

}  // namespace
