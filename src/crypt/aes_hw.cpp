/*
 * Runs AES-128 CBC decryption and encryption with x86 AES-NI instructions over whole 16-byte
 * blocks, using round keys already prepared in a FileCipher, and uses cpuid to report whether the
 * processor supports them. Decryption takes the equivalent-inverse keys from aesSetup and starts
 * at round 10; encryption takes forward keys and starts at round 0. Both load the chain block on
 * entry and leave the last ciphertext block in it on return, so calls continue one chain. On other
 * architectures, detection returns false and both routines do nothing.
 */
#include "crypt/aes_hw.h"

#if defined(__i386__) || defined(__x86_64__)

#include <cpuid.h>
#include <wmmintrin.h>
#include <smmintrin.h>

// The instruction-set functions are compiled for AES-NI on their own, so the
// rest of the binary still runs on processors without it. The 32-bit Windows
// ABI only guarantees a 4-byte aligned stack: realign on entry so spilled
// vector registers are safe.
#define VYL_AES_TARGET __attribute__((target("aes,sse4.1"), force_align_arg_pointer))

bool aesHardwareAvailable() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  // CPUID leaf 1 reports AES-NI in ECX bit 25 and SSE4.1 in bit 19. Both are required because the
  // routines are compiled for both.
  const unsigned kAes = 1u << 25, kSse41 = 1u << 19;
  return (ecx & kAes) && (ecx & kSse41);
}

VYL_AES_TARGET
void aesHwDecryptCbc(const uint8_t roundKeys[11][16], uint8_t chain[16],
                     const uint8_t* input, size_t blocks, uint8_t* output) {
  __m128i k[11];
  for (int r = 0; r < 11; ++r) k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(roundKeys[r]));
  __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
  const __m128i* in = reinterpret_cast<const __m128i*>(input);
  __m128i* out = reinterpret_cast<__m128i*>(output);
  size_t b = 0;
  // CBC decryption has no dependency between blocks, so eight are kept in
  // flight to fill the pipeline of the decryption unit.
  for (; b + 8 <= blocks; b += 8) {
    __m128i c0 = _mm_loadu_si128(in + b), c1 = _mm_loadu_si128(in + b + 1);
    __m128i c2 = _mm_loadu_si128(in + b + 2), c3 = _mm_loadu_si128(in + b + 3);
    __m128i c4 = _mm_loadu_si128(in + b + 4), c5 = _mm_loadu_si128(in + b + 5);
    __m128i c6 = _mm_loadu_si128(in + b + 6), c7 = _mm_loadu_si128(in + b + 7);
    __m128i x0 = _mm_xor_si128(c0, k[10]), x1 = _mm_xor_si128(c1, k[10]);
    __m128i x2 = _mm_xor_si128(c2, k[10]), x3 = _mm_xor_si128(c3, k[10]);
    __m128i x4 = _mm_xor_si128(c4, k[10]), x5 = _mm_xor_si128(c5, k[10]);
    __m128i x6 = _mm_xor_si128(c6, k[10]), x7 = _mm_xor_si128(c7, k[10]);
    // aesdec applies InvMixColumns before adding the key, which is why rounds 9 to 1 must hold
    // keys already transformed by InvMixColumns.
    for (int r = 9; r >= 1; --r) {
      x0 = _mm_aesdec_si128(x0, k[r]);
      x1 = _mm_aesdec_si128(x1, k[r]);
      x2 = _mm_aesdec_si128(x2, k[r]);
      x3 = _mm_aesdec_si128(x3, k[r]);
      x4 = _mm_aesdec_si128(x4, k[r]);
      x5 = _mm_aesdec_si128(x5, k[r]);
      x6 = _mm_aesdec_si128(x6, k[r]);
      x7 = _mm_aesdec_si128(x7, k[r]);
    }
    x0 = _mm_xor_si128(_mm_aesdeclast_si128(x0, k[0]), previous);
    // Each plaintext block is its decryption XOR the ciphertext before it: block 1 uses c0, and
    // block 0 uses the chain carried in.
    x1 = _mm_xor_si128(_mm_aesdeclast_si128(x1, k[0]), c0);
    x2 = _mm_xor_si128(_mm_aesdeclast_si128(x2, k[0]), c1);
    x3 = _mm_xor_si128(_mm_aesdeclast_si128(x3, k[0]), c2);
    x4 = _mm_xor_si128(_mm_aesdeclast_si128(x4, k[0]), c3);
    x5 = _mm_xor_si128(_mm_aesdeclast_si128(x5, k[0]), c4);
    x6 = _mm_xor_si128(_mm_aesdeclast_si128(x6, k[0]), c5);
    x7 = _mm_xor_si128(_mm_aesdeclast_si128(x7, k[0]), c6);
    // All ciphertext of the group is in registers, so in-place is safe.
    _mm_storeu_si128(out + b, x0);
    _mm_storeu_si128(out + b + 1, x1);
    _mm_storeu_si128(out + b + 2, x2);
    _mm_storeu_si128(out + b + 3, x3);
    _mm_storeu_si128(out + b + 4, x4);
    _mm_storeu_si128(out + b + 5, x5);
    _mm_storeu_si128(out + b + 6, x6);
    _mm_storeu_si128(out + b + 7, x7);
    previous = c7;
  }
  // Handles the remaining blocks one at a time. For 20 blocks, two groups of eight run above and
  // four blocks run here.
  for (; b < blocks; ++b) {
    __m128i c = _mm_loadu_si128(in + b);
    __m128i x = _mm_xor_si128(c, k[10]);
    for (int r = 9; r >= 1; --r) x = _mm_aesdec_si128(x, k[r]);
    _mm_storeu_si128(out + b, _mm_xor_si128(_mm_aesdeclast_si128(x, k[0]), previous));
    previous = c;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), previous);
  // Clears the key copies; the empty asm with a memory operand keeps the compiler from dropping
  // these stores as dead.
  for (int r = 0; r < 11; ++r) k[r] = _mm_setzero_si128();
  __asm__ __volatile__("" : : "m"(k) : "memory");
}

VYL_AES_TARGET
void aesHwEncryptCbc(const uint8_t roundKeys[11][16], uint8_t chain[16],
                     const uint8_t* input, size_t blocks, uint8_t* output) {
  __m128i k[11];
  for (int r = 0; r < 11; ++r) k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(roundKeys[r]));
  __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
  const __m128i* in = reinterpret_cast<const __m128i*>(input);
  __m128i* out = reinterpret_cast<__m128i*>(output);
  // Encryption stays one block at a time because each block's input depends on the ciphertext of
  // the block before.
  for (size_t b = 0; b < blocks; ++b) {
    __m128i x = _mm_xor_si128(_mm_xor_si128(_mm_loadu_si128(in + b), previous), k[0]);
    for (int r = 1; r < 10; ++r) x = _mm_aesenc_si128(x, k[r]);
    previous = _mm_aesenclast_si128(x, k[10]);
    _mm_storeu_si128(out + b, previous);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), previous);
  for (int r = 0; r < 11; ++r) k[r] = _mm_setzero_si128();
  __asm__ __volatile__("" : : "m"(k) : "memory");
}

#else

// aesHardwareActive stays false here, so aesDecryptCbc never reaches the empty decrypt routine.
bool aesHardwareAvailable() { return false; }
void aesHwDecryptCbc(const uint8_t (*)[16], uint8_t*, const uint8_t*, size_t, uint8_t*) {}
void aesHwEncryptCbc(const uint8_t (*)[16], uint8_t*, const uint8_t*, size_t, uint8_t*) {}

#endif
