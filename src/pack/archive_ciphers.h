// The archive writer's encryption plug-ins: file data (-p) and headers (-hp)
// encrypted with a password, as the module decrypts them.
#pragma once
#include <cstdint>
#include <vector>

#include "pack/archive_writer.h"
#include "pack/crypt_writer.h"

// Every entry gets a fresh random salt, hence its own key and IV.
class PasswordEntryCipher : public EntryCipher {
 public:
  explicit PasswordEntryCipher(const SecretPassword& password) : password_(password) {}
  ~PasswordEntryCipher() override;

  bool beginEntry(uint8_t formatVersion, uint8_t salt[kSaltSize]) override;
  void put(const uint8_t* data, size_t size, PackSink& out) override;
  void endEntry(PackSink& out) override;

 private:
  const SecretPassword& password_;
  CbcEncryptor encryptor_;
  uint8_t pending_[16] = {};
  size_t pendingSize_ = 0;
  std::vector<uint8_t> scratch_;
};

// Headers share one random salt per archive: the module then derives the
// header key once instead of once per header, which would cost a fraction
// of a second per entry. Each header still starts its own CBC chain.
class PasswordHeaderCipher : public HeaderCipher {
 public:
  explicit PasswordHeaderCipher(const SecretPassword& password);
  ~PasswordHeaderCipher() override;

  uint8_t cryptVersion() const override { return kFormatVersion29; }
  std::vector<uint8_t> seal(const std::vector<uint8_t>& header) override;

 private:
  uint8_t salt_[kSaltSize] = {};
  uint8_t key_[16] = {};
  uint8_t iv_[16] = {};
};
