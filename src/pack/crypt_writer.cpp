/*
 * Implements the maker's AES-128 CBC encryptor and its password holder. Encryption runs on the
 * processor's AES instructions when they are active, and otherwise on a table-driven software path
 * whose tables setup() builds on first use. Key material, the CBC chain and password storage are
 * wiped on destruction.
 */
#include "pack/crypt_writer.h"

#include <cstring>

#include "crypt/aes.h"
#include "crypt/aes_hw.h"
#include "crypt/byte_order.h"
#include "crypt/secure_wipe.h"

namespace {

uint32_t g_te[4][256];
bool g_teBuilt = false;

inline uint8_t xtime(uint8_t v) { return uint8_t((v << 1) ^ ((v & 0x80) ? 0x1B : 0)); }

// Forward round tables: SubBytes and MixColumns per row position.
void buildForwardTables() {
  // The tables are built once and shared by every encryptor; setup() must run before the software
  // path reads g_te.
  if (g_teBuilt) return;
  ensureAesTables();
  const uint8_t* sbox = aesSbox();
  for (int i = 0; i < 256; ++i) {
    uint8_t s = sbox[i];
    uint8_t s2 = xtime(s);
    uint8_t s3 = uint8_t(s2 ^ s);
    // One MixColumns column for S-box output s, coefficients 2,1,1,3 from the top byte down; the
    // other tables are byte rotations, one per state row position.
    uint32_t word = (uint32_t(s2) << 24) | (uint32_t(s) << 16) | (uint32_t(s) << 8) | s3;
    g_te[0][i] = word;
    g_te[1][i] = (word >> 8) | (word << 24);
    g_te[2][i] = (word >> 16) | (word << 16);
    g_te[3][i] = (word >> 24) | (word << 8);
  }
  g_teBuilt = true;
}

void encryptBlock(const uint32_t rk[44], const uint8_t in[16], uint8_t out[16]) {
  uint32_t s0 = load32(in) ^ rk[0], s1 = load32(in + 4) ^ rk[1];
  uint32_t s2 = load32(in + 8) ^ rk[2], s3 = load32(in + 12) ^ rk[3];
  for (int round = 1; round < 10; ++round) {
    const uint32_t* k = rk + 4 * round;
    uint32_t t0 = g_te[0][s0 >> 24] ^ g_te[1][(s1 >> 16) & 0xFF] ^ g_te[2][(s2 >> 8) & 0xFF] ^ g_te[3][s3 & 0xFF] ^ k[0];
    uint32_t t1 = g_te[0][s1 >> 24] ^ g_te[1][(s2 >> 16) & 0xFF] ^ g_te[2][(s3 >> 8) & 0xFF] ^ g_te[3][s0 & 0xFF] ^ k[1];
    uint32_t t2 = g_te[0][s2 >> 24] ^ g_te[1][(s3 >> 16) & 0xFF] ^ g_te[2][(s0 >> 8) & 0xFF] ^ g_te[3][s1 & 0xFF] ^ k[2];
    uint32_t t3 = g_te[0][s3 >> 24] ^ g_te[1][(s0 >> 16) & 0xFF] ^ g_te[2][(s1 >> 8) & 0xFF] ^ g_te[3][s2 & 0xFF] ^ k[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  // The tenth round has no MixColumns, so only S-box lookups and the last round key apply.
  const uint8_t* sb = aesSbox();
  const uint32_t* k = rk + 40;
  auto last = [sb](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (uint32_t(sb[a >> 24]) << 24) | (uint32_t(sb[(b >> 16) & 0xFF]) << 16) |
           (uint32_t(sb[(c >> 8) & 0xFF]) << 8) | sb[d & 0xFF];
  };
  store32(out, last(s0, s1, s2, s3) ^ k[0]);
  store32(out + 4, last(s1, s2, s3, s0) ^ k[1]);
  store32(out + 8, last(s2, s3, s0, s1) ^ k[2]);
  store32(out + 12, last(s3, s0, s1, s2) ^ k[3]);
}

}  // namespace

CbcEncryptor::~CbcEncryptor() {
  secureWipe(roundKeys_, sizeof roundKeys_);
  secureWipe(chain_, sizeof chain_);
}

void CbcEncryptor::setup(const uint8_t key[16], const uint8_t iv[16]) {
  buildForwardTables();
  uint32_t w[44];
  aesExpandKey(key, w);
  // The 44 expanded words become eleven 16-byte round keys, the form the hardware path takes; the
  // software path reads them back with load32.
  for (int i = 0; i < 44; ++i) store32(roundKeys_[i / 4] + 4 * (i % 4), w[i]);
  memcpy(chain_, iv, 16);
  secureWipe(w, sizeof w);
}

void CbcEncryptor::encrypt(const uint8_t* in, size_t blocks, uint8_t* out) {
  if (blocks == 0) return;
  if (aesHardwareActive()) {
    aesHwEncryptCbc(roundKeys_, chain_, in, blocks, out);
    return;
  }
  uint32_t rk[44];
  for (int i = 0; i < 44; ++i) rk[i] = load32(roundKeys_[i / 4] + 4 * (i % 4));
  for (size_t b = 0; b < blocks; ++b) {
    uint8_t block[16];
    for (int i = 0; i < 16; ++i) block[i] = uint8_t(in[16 * b + i] ^ chain_[i]);
    // Each plaintext block is XORed with the previous ciphertext (the IV first), and the result
    // becomes the chain carried into the next call.
    encryptBlock(rk, block, chain_);
    memcpy(out + 16 * b, chain_, 16);
  }
  secureWipe(rk, sizeof rk);
}

SecretPassword::~SecretPassword() { wipe(); }

bool SecretPassword::assign(const char* text, size_t length) {
  wipe();
  // The earlier password is wiped even when the new one is refused; zero bytes are rejected
  // because text() is read as a C string.
  if (text == nullptr || length == 0 || length > kMaxPasswordBytes) return false;
  if (memchr(text, 0, length) != nullptr) return false;
  memcpy(text_, text, length);
  text_[length] = 0;
  return true;
}

void SecretPassword::wipe() { secureWipe(text_, sizeof text_); }
