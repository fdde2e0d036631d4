/*
 * Decrypts AES-128 in CBC mode, either in software through lookup tables built at first use or by
 * passing whole runs of blocks to the AES-NI routines when the processor has them and they are
 * allowed. aesSetup expands the key and stores the round keys in the form of the equivalent
 * inverse cipher, so the table-driven rounds here and the aesdec instructions share one schedule.
 * aesSetup, aesExpandKey and aesHardwareActive each call ensureAesTables first, so a cipher that
 * is set up before decrypting always finds the tables built. The CBC chain lives in the
 * FileCipher, so consecutive calls continue one stream.
 */
#include "crypt/aes.h"

#include <cstring>

#include "crypt/aes_hw.h"
#include "crypt/byte_order.h"
#include "crypt/secure_wipe.h"

namespace {

uint8_t g_sbox[256];
uint8_t g_invSbox[256];
// Each entry combines InvSubBytes with the InvMixColumns column of one row position. Rows 1 to 3
// hold the same words rotated right by 8, 16 and 24 bits, so a single byte lookup per row replaces
// the field multiplications.
uint32_t g_td[4][256];      // InvSubBytes + InvMixColumns per row position
uint8_t g_roundConstants[30];
bool g_hardware = false;
bool g_hardwareAllowed = true;

// Powers of the generator 3 and their discrete logarithms in GF(2^8) modulo 0x11B. g_log[0] has no
// meaning, so callers screen out zero first.
uint8_t g_exp[256];
uint8_t g_log[256];

uint8_t gfMul(uint8_t a, uint8_t b) {
  if (a == 0 || b == 0) return 0;
  // Logarithms add modulo 255 because the powers repeat with period 255. The sum can reach 254 +
  // 254 = 508, which wraps back into the table.
  return g_exp[(g_log[a] + g_log[b]) % 255];
}

inline uint8_t rotl8(uint8_t v, int n) { return uint8_t((v << n) | (v >> (8 - n))); }
inline uint32_t ror32(uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }

uint32_t invMixColumn(uint32_t word) {
  uint8_t a0 = uint8_t(word >> 24), a1 = uint8_t(word >> 16), a2 = uint8_t(word >> 8), a3 = uint8_t(word);
  uint8_t b0 = gfMul(0x0E, a0) ^ gfMul(0x0B, a1) ^ gfMul(0x0D, a2) ^ gfMul(0x09, a3);
  uint8_t b1 = gfMul(0x09, a0) ^ gfMul(0x0E, a1) ^ gfMul(0x0B, a2) ^ gfMul(0x0D, a3);
  uint8_t b2 = gfMul(0x0D, a0) ^ gfMul(0x09, a1) ^ gfMul(0x0E, a2) ^ gfMul(0x0B, a3);
  uint8_t b3 = gfMul(0x0B, a0) ^ gfMul(0x0D, a1) ^ gfMul(0x09, a2) ^ gfMul(0x0E, a3);
  return (uint32_t(b0) << 24) | (uint32_t(b1) << 16) | (uint32_t(b2) << 8) | b3;
}

void buildTables() {
  // Powers of the generator 3 and their logarithms.
  uint8_t x = 1;
  for (int i = 0; i < 255; ++i) {
    g_exp[i] = x;
    g_log[x] = uint8_t(i);
    // Multiplies x by 3 as x ^ 2x, with 0x1B folding back the bit shifted out of the byte.
    x = uint8_t(x ^ (x << 1) ^ ((x & 0x80) ? 0x1B : 0));
  }
  // The inverse below reads index 255 when g_log[i] is 0, that is for i = 1, whose inverse
  // g_exp[255] must then be 1.
  g_exp[255] = g_exp[0];

  uint8_t sbox[256];
  for (int i = 0; i < 256; ++i) {
    // Takes the multiplicative inverse (0 maps to 0) and then the affine transform. For i = 0 this
    // yields 0x63, the non-zero marker that ensureAesTables tests.
    uint8_t inverse = i == 0 ? 0 : g_exp[255 - g_log[i]];
    sbox[i] = uint8_t(inverse ^ rotl8(inverse, 1) ^ rotl8(inverse, 2) ^ rotl8(inverse, 3) ^
                      rotl8(inverse, 4) ^ 0x63);
  }
  for (int i = 0; i < 256; ++i) g_invSbox[sbox[i]] = uint8_t(i);
  for (int i = 0; i < 256; ++i) {
    uint8_t s = g_invSbox[i];
    uint32_t word = (uint32_t(gfMul(0x0E, s)) << 24) | (uint32_t(gfMul(0x09, s)) << 16) |
                    (uint32_t(gfMul(0x0D, s)) << 8) | gfMul(0x0B, s);
    g_td[0][i] = word;
    g_td[1][i] = ror32(word, 8);
    g_td[2][i] = ror32(word, 16);
    g_td[3][i] = ror32(word, 24);
  }
  uint8_t rc = 1;
  for (int i = 0; i < 30; ++i) {
    g_roundConstants[i] = rc;
    rc = uint8_t((rc << 1) ^ ((rc & 0x80) ? 0x1B : 0));
  }
  // Published last: a non-zero first entry means the tables are complete.
  memcpy(g_sbox, sbox, sizeof sbox);
}

inline uint32_t subWord(uint32_t w) {
  return (uint32_t(g_sbox[w >> 24]) << 24) | (uint32_t(g_sbox[(w >> 16) & 0xFF]) << 16) |
         (uint32_t(g_sbox[(w >> 8) & 0xFF]) << 8) | g_sbox[w & 0xFF];
}

// The decryption schedule as words, in the order the rounds use them.
void loadSchedule(const FileCipher& cipher, uint32_t rk[44]) {
  // Reverses the order, so the rounds start with encryption round 10's key and end with round 0's.
  for (int r = 0; r < 11; ++r) {
    for (int c = 0; c < 4; ++c) rk[4 * r + c] = load32(cipher.roundKeys[10 - r] + 4 * c);
  }
}

inline void decryptWords(const uint32_t* rk, const uint8_t* in, uint8_t* out) {
  const uint32_t* td0 = g_td[0];
  const uint32_t* td1 = g_td[1];
  const uint32_t* td2 = g_td[2];
  const uint32_t* td3 = g_td[3];
  uint32_t s0 = load32(in) ^ rk[0];
  uint32_t s1 = load32(in + 4) ^ rk[1];
  uint32_t s2 = load32(in + 8) ^ rk[2];
  uint32_t s3 = load32(in + 12) ^ rk[3];
  // Each output word takes its bytes from different state words (s0, s3, s2, s1 for t0), which
  // carries out InvShiftRows inside the lookups.
  for (int round = 1; round < 10; ++round) {
    const uint32_t* k = rk + 4 * round;
    uint32_t t0 = td0[s0 >> 24] ^ td1[(s3 >> 16) & 0xFF] ^ td2[(s2 >> 8) & 0xFF] ^ td3[s1 & 0xFF] ^ k[0];
    uint32_t t1 = td0[s1 >> 24] ^ td1[(s0 >> 16) & 0xFF] ^ td2[(s3 >> 8) & 0xFF] ^ td3[s2 & 0xFF] ^ k[1];
    uint32_t t2 = td0[s2 >> 24] ^ td1[(s1 >> 16) & 0xFF] ^ td2[(s0 >> 8) & 0xFF] ^ td3[s3 & 0xFF] ^ k[2];
    uint32_t t3 = td0[s3 >> 24] ^ td1[(s2 >> 16) & 0xFF] ^ td2[(s1 >> 8) & 0xFF] ^ td3[s0 & 0xFF] ^ k[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  // The last round has no InvMixColumns, so it uses the plain inverse S-box and encryption round
  // 0's key.
  const uint8_t* inv = g_invSbox;
  const uint32_t* k = rk + 40;
  store32(out, ((uint32_t(inv[s0 >> 24]) << 24) | (uint32_t(inv[(s3 >> 16) & 0xFF]) << 16) |
                (uint32_t(inv[(s2 >> 8) & 0xFF]) << 8) | inv[s1 & 0xFF]) ^ k[0]);
  store32(out + 4, ((uint32_t(inv[s1 >> 24]) << 24) | (uint32_t(inv[(s0 >> 16) & 0xFF]) << 16) |
                    (uint32_t(inv[(s3 >> 8) & 0xFF]) << 8) | inv[s2 & 0xFF]) ^ k[1]);
  store32(out + 8, ((uint32_t(inv[s2 >> 24]) << 24) | (uint32_t(inv[(s1 >> 16) & 0xFF]) << 16) |
                    (uint32_t(inv[(s0 >> 8) & 0xFF]) << 8) | inv[s3 & 0xFF]) ^ k[2]);
  store32(out + 12, ((uint32_t(inv[s3 >> 24]) << 24) | (uint32_t(inv[(s2 >> 16) & 0xFF]) << 16) |
                     (uint32_t(inv[(s1 >> 8) & 0xFF]) << 8) | inv[s0 & 0xFF]) ^ k[3]);
}

}  // namespace

void ensureAesTables() {
  // g_sbox[0] stays 0 until buildTables copies the finished S-box in.
  if (g_sbox[0] != 0) return;
  buildTables();
  g_hardware = aesHardwareAvailable();
}

const uint8_t* aesSbox() { return g_sbox; }

bool aesHardwareActive() {
  ensureAesTables();
  return g_hardware && g_hardwareAllowed;
}

void setAesHardwareAllowed(bool allowed) { g_hardwareAllowed = allowed; }

void aesExpandKey(const uint8_t key[16], uint32_t w[44]) {
  ensureAesTables();
  for (int i = 0; i < 4; ++i) w[i] = load32(key + 4 * i);
  for (int i = 4; i < 44; ++i) {
    uint32_t temp = w[i - 1];
    // Every fourth word is rotated by one byte, substituted, and mixed with a round constant; w[4]
    // uses g_roundConstants[0].
    if (i % 4 == 0) temp = subWord((temp << 8) | (temp >> 24)) ^ (uint32_t(g_roundConstants[i / 4 - 1]) << 24);
    w[i] = w[i - 4] ^ temp;
  }
}

void aesSetup(FileCipher& cipher, const uint8_t key[16], const uint8_t iv[16]) {
  ensureAesTables();
  cipher.mode = CipherDecrypt;
  memcpy(cipher.chain, iv, 16);
  uint32_t w[44];
  aesExpandKey(key, w);
  for (int r = 0; r < 11; ++r) {
    for (int c = 0; c < 4; ++c) {
      uint32_t word = w[4 * r + c];
      // Transforming the middle keys lets both the T-table rounds and aesdec add the key after
      // InvMixColumns instead of before it.
      if (r != 0 && r != 10) word = invMixColumn(word);
      store32(cipher.roundKeys[r] + 4 * c, word);
    }
  }
  secureWipe(w, sizeof w);
}

void aesDecryptBlock(const FileCipher& cipher, const uint8_t in[16], uint8_t out[16]) {
  uint32_t rk[44];
  loadSchedule(cipher, rk);
  decryptWords(rk, in, out);
  secureWipe(rk, sizeof rk);
}

int aesDecryptCbc(FileCipher& cipher, const uint8_t* input, int length, uint8_t* output) {
  if (input == nullptr || length <= 0) return 0;
  // Only whole blocks count: a length of 40 gives 2 blocks and a return of 32, and the last 8
  // bytes are left untouched.
  int blocks = length / 16;
  if (blocks == 0) return 0;
  if (aesHardwareActive()) {
    // The hardware routine reads and updates cipher.chain itself.
    aesHwDecryptCbc(cipher.roundKeys, cipher.chain, input, size_t(blocks), output);
    return blocks * 16;
  }
  uint32_t rk[44];
  loadSchedule(cipher, rk);
  uint8_t previous[16];
  memcpy(previous, cipher.chain, 16);
  for (int b = 0; b < blocks; ++b) {
    const uint8_t* in = input + 16 * b;
    uint8_t plain[16];
    uint8_t saved[16];
    decryptWords(rk, in, plain);
    // Keep the ciphertext before writing: output may be the input.
    memcpy(saved, in, 16);
    for (int i = 0; i < 16; ++i) output[16 * b + i] = uint8_t(plain[i] ^ previous[i]);
    memcpy(previous, saved, 16);
  }
  // Keeps the last ciphertext block so that the next call chains from it.
  memcpy(cipher.chain, previous, 16);
  secureWipe(rk, sizeof rk);
  return blocks * 16;
}

void aesDecryptInPlace(FileCipher& cipher, uint8_t* data, int length) {
  aesDecryptCbc(cipher, data, length, data);
}

void wipeCipher(FileCipher& cipher) { secureWipe(&cipher, sizeof cipher); }
