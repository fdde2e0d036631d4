// The maker's side of encryption: AES-128 in CBC mode with the key and IV
// the module derives from the password and a salt, salts from the system's
// random source.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Fills out with bytes from the operating system's random source. Throws
// std::runtime_error when the source fails: a salt must never be guessable.
void fillSystemRandom(uint8_t* out, size_t size);

// A salt: from the system's random source, or, when the environment sets
// VYLPACK_TEST_SALT (tests of reproducible output only), from a sequence
// that the variable's text fixes, so that the same inputs give the same
// archive. Such salts are predictable; vylpack says so when it uses them.
void fillSalt(uint8_t* out, size_t size);
// Whether VYLPACK_TEST_SALT is in force.
bool testSaltInForce();

// AES-128 CBC encryption of whole 16-byte blocks; the chain carries over
// between calls. Uses the processor's AES instructions when present.
class CbcEncryptor {
 public:
  CbcEncryptor() = default;
  ~CbcEncryptor();
  CbcEncryptor(const CbcEncryptor&) = delete;
  CbcEncryptor& operator=(const CbcEncryptor&) = delete;

  void setup(const uint8_t key[16], const uint8_t iv[16]);
  // blocks whole blocks from in to out (which may be the same memory).
  void encrypt(const uint8_t* in, size_t blocks, uint8_t* out);

 private:
  alignas(16) uint8_t roundKeys_[11][16] = {};
  alignas(16) uint8_t chain_[16] = {};
};

// Longest password the module can take (its buffers hold 128 characters).
constexpr size_t kMaxPasswordBytes = 127;

// A password held by the maker: fixed storage that is wiped when dropped,
// never copied into std::string.
class SecretPassword {
 public:
  SecretPassword() = default;
  ~SecretPassword();
  SecretPassword(const SecretPassword&) = delete;
  SecretPassword& operator=(const SecretPassword&) = delete;

  // False (and nothing kept) when text is empty or longer than
  // kMaxPasswordBytes.
  bool assign(const char* text, size_t length);
  const char* text() const { return text_; }
  bool empty() const { return text_[0] == 0; }
  void wipe();

 private:
  char text_[kMaxPasswordBytes + 1] = {};
};
