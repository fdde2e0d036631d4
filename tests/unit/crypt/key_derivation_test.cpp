#include "crypt/key_derivation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypt/sha1.h"

namespace {

struct KeyIv {
  std::vector<uint8_t> key, iv;
  bool operator==(const KeyIv& o) const { return key == o.key && iv == o.iv; }
};

KeyIv compute(const std::string& password, const uint8_t* salt, bool version36) {
  KeyIv out{std::vector<uint8_t>(16), std::vector<uint8_t>(16)};
  computeKeyAndIv(password.c_str(), salt, version36, out.key.data(), out.iv.data());
  return out;
}

const uint8_t kSalt[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// The construction written out the long way: one message of all rounds'
// input, hashed with the standard digest. Key = H0..H3 least significant
// byte first; IV byte k = low byte of H4 after round 16384 k.
TEST(KeyDerivationTest, MatchesTheConstructionOverOneLongMessage) {
  const std::string password = "Secret#1";
  std::vector<uint8_t> round;
  for (char c : password) {
    round.push_back(uint8_t(c));
    round.push_back(0);
  }
  round.insert(round.end(), kSalt, kSalt + 8);
  std::vector<uint8_t> message;
  message.reserve((round.size() + 3) * kKeyDerivationRounds);
  KeyIv expected{std::vector<uint8_t>(16), std::vector<uint8_t>(16)};
  for (uint32_t i = 0; i < uint32_t(kKeyDerivationRounds); ++i) {
    message.insert(message.end(), round.begin(), round.end());
    message.push_back(uint8_t(i));
    message.push_back(uint8_t(i >> 8));
    message.push_back(uint8_t(i >> 16));
    if (i % 0x4000 == 0) {
      uint8_t digest[20];
      sha1Digest(message.data(), message.size(), digest);
      expected.iv[i / 0x4000] = digest[19];
    }
  }
  uint8_t digest[20];
  sha1Digest(message.data(), message.size(), digest);
  for (int k = 0; k < 4; ++k) {
    for (int j = 0; j < 4; ++j) expected.key[4 * k + j] = digest[4 * k + 3 - j];
  }
  EXPECT_TRUE(compute(password, kSalt, true) == expected);
  // 24 bytes a round never make a whole block straight from the input, so
  // the in-place flavour agrees.
  EXPECT_TRUE(compute(password, kSalt, false) == expected);
}

TEST(KeyDerivationTest, InPlaceFlavourChangesKeysOfLongPasswordsOnly) {
  const std::string shortPassword = "abcdefgh";  // 16 bytes a round
  EXPECT_TRUE(compute(shortPassword, nullptr, false) == compute(shortPassword, nullptr, true));
  const std::string longPassword(60, 'x');       // 120 bytes a round
  EXPECT_FALSE(compute(longPassword, nullptr, false) == compute(longPassword, nullptr, true));
}

TEST(KeyDerivationTest, EmptyPasswordOrSkipLeavesTheCipherAlone) {
  FileCipher cipher;
  memset(&cipher, 0x5A, sizeof cipher);
  FileCipher before = cipher;
  deriveKey(cipher, "", kSalt, true, false);
  deriveKey(cipher, "password", kSalt, true, true);
  EXPECT_EQ(0, memcmp(&cipher, &before, sizeof cipher));
}

TEST(KeyDerivationTest, CacheKeepsFourEntriesReplacedInTurn) {
  wipeKeyCache();
  const uint8_t otherSalt[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  struct Derivation {
    const char* password;
    const uint8_t* salt;
    bool version36;
  } derivations[] = {
      {"pw", nullptr, true},   // entry 0
      {"pw", kSalt, true},     // entry 1: salt makes it distinct
      {"pw", kSalt, false},    // entry 2: so does the flavour
      {"pw", otherSalt, true}, // entry 3
  };
  FileCipher ciphers[4];
  for (int i = 0; i < 4; ++i) {
    deriveKey(ciphers[i], derivations[i].password, derivations[i].salt, derivations[i].version36, false);
    EXPECT_EQ(keyCacheNextIndex(), size_t((i + 1) % 4));
  }
  // Salts change the key; the flavour does not for a password this short.
  EXPECT_NE(0, memcmp(ciphers[0].derivedKey, ciphers[1].derivedKey, 16));
  EXPECT_NE(0, memcmp(ciphers[1].derivedKey, ciphers[3].derivedKey, 16));
  EXPECT_EQ(0, memcmp(ciphers[1].derivedKey, ciphers[2].derivedKey, 16));

  // A hit answers from entry 0 and does not move the order.
  FileCipher again;
  deriveKey(again, "pw", nullptr, true, false);
  EXPECT_EQ(0, memcmp(again.derivedKey, ciphers[0].derivedKey, 16));
  EXPECT_EQ(0, memcmp(again.derivedIv, ciphers[0].derivedIv, 16));
  EXPECT_EQ(keyCacheNextIndex(), 0u);

  // A fifth distinct derivation replaces entry 0, though it was used last.
  FileCipher fifth;
  deriveKey(fifth, "other", nullptr, true, false);
  EXPECT_STREQ(keyCacheEntry(0).password, "other");
  EXPECT_STREQ(keyCacheEntry(1).password, "pw");
  EXPECT_EQ(keyCacheNextIndex(), 1u);
  // The set-up is the one the derived key and IV give.
  FileCipher direct;
  aesSetup(direct, fifth.derivedKey, fifth.derivedIv);
  EXPECT_EQ(0, memcmp(direct.roundKeys, fifth.roundKeys, sizeof direct.roundKeys));
  EXPECT_EQ(0, memcmp(direct.chain, fifth.chain, 16));

  wipeKeyCache();
  for (size_t i = 0; i < kKeyCacheEntries; ++i) EXPECT_EQ(keyCacheEntry(i).password[0], 0);
}

}  // namespace
