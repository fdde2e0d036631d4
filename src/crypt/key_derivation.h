// Password to AES key and IV: 262,144 rounds of SHA-1 over the password (as
// UTF-16LE), the optional 8-byte salt and a round counter. Derivations are
// slow on purpose, so the last four results are kept for the run.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypt/aes.h"

// The fuzz build keeps many more: its inputs come from many archives, each
// with its own salts, and every miss costs the full derivation.
#ifndef VYL_KEY_CACHE_ENTRIES
#define VYL_KEY_CACHE_ENTRIES 4
#endif
constexpr size_t kKeyCacheEntries = VYL_KEY_CACHE_ENTRIES;
constexpr int kKeyDerivationRounds = 0x40000;

struct KeyCacheEntry {
  uint8_t key[16];
  uint8_t iv[16];
  char password[128];
  bool hasSalt;
  uint8_t salt[8];
  bool version36;
};

// Sets cipher up for decrypting an item protected by password. salt may be
// null. version36 selects standard SHA-1 (items of version 36 and later) or
// the in-place flavour older items need. Nothing happens for an empty
// password or when skip is set (items older than the AES scheme).
void deriveKey(FileCipher& cipher, const char* password, const uint8_t* salt, bool version36,
               bool skip);

// The derivation itself, without the cache: key and IV for password and salt.
void computeKeyAndIv(const char* password, const uint8_t* salt, bool version36, uint8_t key[16],
                     uint8_t iv[16]);

// Cache inspection for tests and the run's end.
const KeyCacheEntry& keyCacheEntry(size_t index);
size_t keyCacheNextIndex();
// Overwrites every cached password and key; the cache starts over empty.
void wipeKeyCache();

// The password as UTF-16 code units through the 8-bit code page of the
// system, at most capacity units, no terminator; returns the unit count.
size_t passwordToUnits(const char* password, uint16_t* units, size_t capacity);
