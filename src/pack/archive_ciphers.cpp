/*
 * Encrypts archive data and headers in 16-byte CBC blocks, with keys derived from the password and
 * a random salt. PasswordEntryCipher works per entry: beginEntry draws a salt and sets up the
 * encryptor, put sends whole blocks on at once and keeps a partial block in pending_ between
 * calls, and endEntry pads and flushes that block. PasswordHeaderCipher derives its key once, at
 * construction, and seals each header on its own. Key material is wiped after use and in both
 * destructors.
 */
#include "pack/archive_ciphers.h"

#include <algorithm>
#include <cstring>

#include "crypt/key_derivation.h"
#include "crypt/secure_wipe.h"

PasswordEntryCipher::~PasswordEntryCipher() {
  secureWipe(pending_, sizeof pending_);
  if (!scratch_.empty()) secureWipe(scratch_.data(), scratch_.size());
}

// This always returns true, so every encrypted entry carries a salt. After setup the key and IV
// live only in the encryptor; the local copies, and any bytes still pending from an earlier entry,
// are wiped.
bool PasswordEntryCipher::beginEntry(uint8_t formatVersion, uint8_t salt[kSaltSize]) {
  fillSalt(salt, kSaltSize);
  uint8_t key[16], iv[16];
  computeKeyAndIv(password_.text(), salt, formatVersion >= kFormatVersion36, key, iv);
  encryptor_.setup(key, iv);
  secureWipe(key, sizeof key);
  secureWipe(iv, sizeof iv);
  secureWipe(pending_, sizeof pending_);
  pendingSize_ = 0;
  return true;
}

void PasswordEntryCipher::put(const uint8_t* data, size_t size, PackSink& out) {
  if (pendingSize_ > 0) {
    // Example: with 10 bytes pending and 20 arriving, 6 complete the block, which goes out. The
    // other 14 are less than a block, so whole is 0 and they become the new pending bytes.
    size_t take = std::min(size, size_t(16) - pendingSize_);
    memcpy(pending_ + pendingSize_, data, take);
    pendingSize_ += take;
    data += take;
    size -= take;
    if (pendingSize_ < 16) return;
    encryptor_.encrypt(pending_, 1, pending_);
    out.put(pending_, 16);
    pendingSize_ = 0;
  }
  size_t whole = size / 16 * 16;
  if (whole > 0) {
    if (scratch_.size() < whole) scratch_.resize(whole);
    encryptor_.encrypt(data, whole / 16, scratch_.data());
    out.put(scratch_.data(), whole);
  }
  memcpy(pending_, data + whole, size - whole);
  pendingSize_ = size - whole;
}

void PasswordEntryCipher::endEntry(PackSink& out) {
  if (pendingSize_ == 0) return;
  // Readers know the unpacked size and drop the padding.
  memset(pending_ + pendingSize_, 0, 16 - pendingSize_);
  encryptor_.encrypt(pending_, 1, pending_);
  out.put(pending_, 16);
  pendingSize_ = 0;
}

PasswordHeaderCipher::PasswordHeaderCipher(const SecretPassword& password) {
  fillSalt(salt_, sizeof salt_);
  computeKeyAndIv(password.text(), salt_, cryptVersion() >= kFormatVersion36, key_, iv_);
}

PasswordHeaderCipher::~PasswordHeaderCipher() {
  secureWipe(key_, sizeof key_);
  secureWipe(iv_, sizeof iv_);
}

std::vector<uint8_t> PasswordHeaderCipher::seal(const std::vector<uint8_t>& header) {
  // Padding rounds up to whole blocks of zeros: a 33-byte header becomes 48 bytes after the salt.
  // A fresh encryptor built from the stored key and IV starts each header's chain.
  size_t padded = (header.size() + 15) / 16 * 16;
  std::vector<uint8_t> sealed(kSaltSize + padded, 0);
  memcpy(sealed.data(), salt_, kSaltSize);
  memcpy(sealed.data() + kSaltSize, header.data(), header.size());
  CbcEncryptor encryptor;
  encryptor.setup(key_, iv_);
  encryptor.encrypt(sealed.data() + kSaltSize, padded / 16, sealed.data() + kSaltSize);
  return sealed;
}
