// SHA-1 as the key derivation uses it.
//
// Two flavours share one code path. The standard one never touches the
// caller's bytes. The in-place one (version36 false) lets the block transform
// keep its message schedule in the 64 bytes it works on, so a block hashed
// straight from the caller's buffer is left holding W[64..79]. Keys of
// version-29 items were made that way, and for long enough passwords the
// difference reaches the key, so it has to be reproduced exactly.
#pragma once
#include <cstddef>
#include <cstdint>

struct Sha1Context {
  uint32_t state[5];    // H0..H4
  uint32_t countLow;    // message length in bits
  uint32_t countHigh;
  uint8_t buffer[64];   // bytes not yet transformed
};

void sha1Init(Sha1Context& context);
// Adds length bytes. With version36 false, whole blocks taken straight from
// data are overwritten by the transform (see above); data must be writable.
void sha1Update(Sha1Context& context, uint8_t* data, size_t length, bool version36);
// Standard SHA-1 on read-only bytes.
void sha1Update(Sha1Context& context, const uint8_t* data, size_t length);
// Pads, writes H0..H4 and clears the context (use sha1Init before reuse).
void sha1Final(Sha1Context& context, uint32_t digest[5], bool version36);

// The 20-byte digest of the standard, most significant byte of H0 first.
void sha1Digest(const void* data, size_t length, uint8_t out[20]);
