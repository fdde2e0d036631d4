// AES-128 decryption in CBC mode: the cipher of encrypted file data, service
// data and block headers. Each owner (the packed data stream, the archive
// reader) embeds one FileCipher; deriveKey() sets it up, then consecutive
// decrypt calls continue one CBC chain.
#pragma once
#include <cstddef>
#include <cstdint>

enum CipherMode { CipherDecrypt = 1 };

struct FileCipher {
  int mode;
  // The IV after set-up, afterwards the last ciphertext block decrypted.
  alignas(16) uint8_t chain[16];
  // Round keys of the equivalent inverse cipher, indexed by encryption round:
  // 1 to 9 have been through InvMixColumns, 0 and 10 are as expanded.
  alignas(16) uint8_t roundKeys[11][16];
  uint8_t derivedKey[16];
  uint8_t derivedIv[16];
};

// Builds the lookup tables once (the first S-box entry turns from 0 to 0x63)
// and decides whether the processor's AES instructions are used.
void ensureAesTables();
// mode, chain and round keys from a 16-byte key and IV.
void aesSetup(FileCipher& cipher, const uint8_t key[16], const uint8_t iv[16]);
// One block through the inverse cipher (no chaining).
void aesDecryptBlock(const FileCipher& cipher, const uint8_t in[16], uint8_t out[16]);
// CBC-decrypts the whole 16-byte blocks of input into output (which may be
// the same memory) and returns their byte count; 0 for length <= 0. Bytes
// past the last whole block are neither read nor written. The chain carries
// over to the next call.
int aesDecryptCbc(FileCipher& cipher, const uint8_t* input, int length, uint8_t* output);
void aesDecryptInPlace(FileCipher& cipher, uint8_t* data, int length);
// Overwrites every field (keys, chain) of a cipher no longer needed.
void wipeCipher(FileCipher& cipher);

// The 44-word key schedule of the forward cipher (the caller wipes it).
void aesExpandKey(const uint8_t key[16], uint32_t w[44]);
// The forward S-box, for the maker's encryption (tables must be built).
const uint8_t* aesSbox();

// Whether the processor's AES instructions are in use, and a switch that
// benchmarks and tests use to compare both paths (ignored when the
// processor lacks them).
bool aesHardwareActive();
void setAesHardwareAllowed(bool allowed);
