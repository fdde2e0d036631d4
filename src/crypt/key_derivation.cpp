/*
 * Turns a password, an optional 8-byte salt and a version flag into an AES key and IV by iterated
 * SHA-1. Recent results are kept in a small ring cache, so repeated entries with the same inputs
 * skip the costly derivation. deriveKey looks up or fills a cache slot, then hands the key and IV
 * to aesSetup to prepare the FileCipher.
 */
#include "crypt/key_derivation.h"

#include <cstring>

#include "crypt/secure_wipe.h"
#include "crypt/sha1.h"

namespace {

KeyCacheEntry g_keyCache[kKeyCacheEntries];
// Slot to overwrite on the next miss. It advances round-robin, so the oldest entry is replaced
// first.
size_t g_keyCacheNext = 0;

constexpr size_t kMaxPasswordChars = 127;

bool entryMatches(const KeyCacheEntry& entry, const char* password, size_t length,
                  const uint8_t* salt, bool version36) {
  // An empty password marks a slot that has been wiped or never used.
  if (entry.password[0] == 0) return false;
  if (strlen(entry.password) != length || memcmp(entry.password, password, length) != 0) return false;
  if (entry.version36 != version36) return false;
  if (salt == nullptr) return !entry.hasSalt;
  return entry.hasSalt && memcmp(entry.salt, salt, 8) == 0;
}

}  // namespace

void computeKeyAndIv(const char* password, const uint8_t* salt, bool version36, uint8_t key[16],
                     uint8_t iv[16]) {
  uint16_t units[kMaxPasswordChars];
  size_t unitCount = passwordToUnits(password, units, kMaxPasswordChars);

  // Password units low byte first, then the salt. In the in-place flavour
  // the hash rewrites parts of this buffer as it goes, and every round hashes
  // it as it then is: that is what version-29 keys were made from.
  uint8_t input[kMaxPasswordChars * 2 + 8];
  size_t n = 0;
  for (size_t i = 0; i < unitCount; ++i) {
    input[n++] = uint8_t(units[i]);
    input[n++] = uint8_t(units[i] >> 8);
  }
  if (salt != nullptr) {
    memcpy(input + n, salt, 8);
    n += 8;
  }

  Sha1Context context;
  sha1Init(context);
  for (uint32_t i = 0; i < uint32_t(kKeyDerivationRounds); ++i) {
    // Each round hashes the whole input again, then the round number as three bytes, low byte
    // first.
    sha1Update(context, input, n, version36);
    uint8_t counter[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
    sha1Update(context, counter, 3, version36);
    // Sixteen evenly spaced rounds each finalise a copy of the context and give one IV byte, the
    // low byte of the fifth word. For example, round 3 * (kKeyDerivationRounds / 16) fills iv[3].
    if (i % (kKeyDerivationRounds / 16) == 0) {
      Sha1Context copy = context;
      uint32_t digest[5];
      sha1Final(copy, digest, version36);
      iv[i / (kKeyDerivationRounds / 16)] = uint8_t(digest[4]);
      secureWipe(digest, sizeof digest);
    }
  }
  uint32_t digest[5];
  sha1Final(context, digest, version36);
  for (int k = 0; k < 4; ++k) {
    // The key is the first four digest words, each written low byte first.
    for (int j = 0; j < 4; ++j) key[4 * k + j] = uint8_t(digest[k] >> (8 * j));
  }
  secureWipe(digest, sizeof digest);
  secureWipe(units, sizeof units);
  secureWipe(input, sizeof input);
}

void deriveKey(FileCipher& cipher, const char* password, const uint8_t* salt, bool version36,
               bool skip) {
  // Leaves cipher unchanged when no password is given or the caller asks to skip.
  if (password == nullptr || password[0] == 0 || skip) return;
  size_t length = strnlen(password, kMaxPasswordChars);

  const KeyCacheEntry* found = nullptr;
  for (const KeyCacheEntry& entry : g_keyCache) {
    if (entryMatches(entry, password, length, salt, version36)) {
      found = &entry;
      break;
    }
  }
  if (found == nullptr) {
    KeyCacheEntry& entry = g_keyCache[g_keyCacheNext];
    secureWipe(&entry, sizeof entry);
    memcpy(entry.password, password, length);
    entry.password[length] = 0;
    entry.hasSalt = salt != nullptr;
    if (salt != nullptr) memcpy(entry.salt, salt, 8);
    entry.version36 = version36;
    // Derives from the stored copy, capped at 127 characters, so the key matches what later
    // lookups compare.
    computeKeyAndIv(entry.password, salt, version36, entry.key, entry.iv);
    g_keyCacheNext = (g_keyCacheNext + 1) % kKeyCacheEntries;
    found = &entry;
  }
  memcpy(cipher.derivedKey, found->key, 16);
  memcpy(cipher.derivedIv, found->iv, 16);
  aesSetup(cipher, cipher.derivedKey, cipher.derivedIv);
}

// The index wraps, so any value names a slot.
const KeyCacheEntry& keyCacheEntry(size_t index) { return g_keyCache[index % kKeyCacheEntries]; }

size_t keyCacheNextIndex() { return g_keyCacheNext; }

void wipeKeyCache() {
  secureWipe(g_keyCache, sizeof g_keyCache);
  g_keyCacheNext = 0;
}
