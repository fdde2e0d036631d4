// The processor-instruction path of AES (x86 AES-NI), behind a run-time
// check so one binary runs on every processor. Internal to crypt/ and the
// maker's encryption.
#pragma once
#include <cstddef>
#include <cstdint>

// True when the processor has AES-NI and SSE4.1.
bool aesHardwareAvailable();
// CBC decryption of blocks whole 16-byte blocks; roundKeys as in FileCipher.
void aesHwDecryptCbc(const uint8_t roundKeys[11][16], uint8_t chain[16],
                     const uint8_t* input, size_t blocks, uint8_t* output);
// CBC encryption with standard (forward) round keys.
void aesHwEncryptCbc(const uint8_t roundKeys[11][16], uint8_t chain[16],
                     const uint8_t* input, size_t blocks, uint8_t* output);
