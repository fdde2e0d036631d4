// AES-128-CBC decryption throughput against the system's openssl on the same
// machine, and the cost of one password derivation.
//
//   build/native-release/bench/bench_aes [seconds]
//
// Both sides are measured three times in turns and the best of each kept;
// both by the wall clock (openssl with -elapsed: its default divides by CPU
// time, which flatters it on a loaded machine).
// Prints MB/s for the instruction path and the table path, openssl's figure
// for 16 KB blocks ("openssl speed -evp aes-128-cbc -decrypt"), their ratio,
// and milliseconds per key derivation for 8- and 127-character passwords.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypt/aes.h"
#include "crypt/key_derivation.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double decryptMegabytesPerSecond(bool hardware, size_t bufferSize, double seconds) {
  setAesHardwareAllowed(hardware);
  std::vector<uint8_t> buffer(bufferSize);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = uint8_t(i * 31);
  uint8_t key[16], iv[16];
  for (int i = 0; i < 16; ++i) key[i] = uint8_t(i), iv[i] = uint8_t(255 - i);
  FileCipher cipher;
  aesSetup(cipher, key, iv);
  uint64_t bytes = 0;
  Clock::time_point start = Clock::now();
  double elapsed = 0;
  do {
    for (int i = 0; i < 64; ++i) aesDecryptInPlace(cipher, buffer.data(), int(buffer.size()));
    bytes += 64 * buffer.size();
    elapsed = secondsSince(start);
  } while (elapsed < seconds);
  setAesHardwareAllowed(true);
  volatile uint8_t sink = buffer[0];
  (void)sink;
  return double(bytes) / elapsed / 1e6;
}

// openssl's machine-readable output ends with "+F:n:AES-128-CBC:bytes-per-second".
// Equivalent by hand: openssl speed -elapsed -evp aes-128-cbc -decrypt -bytes 16384
double opensslMegabytesPerSecond(double seconds) {
  int whole = seconds < 1 ? 1 : int(seconds + 0.5);
  std::string command = "openssl speed -elapsed -evp aes-128-cbc -decrypt -mr -bytes 16384 -seconds " +
                        std::to_string(whole) + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  char line[512];
  double result = 0;
  while (fgets(line, sizeof line, pipe) != nullptr) {
    if (strncmp(line, "+F:", 3) != 0) continue;
    const char* last = strrchr(line, ':');
    if (last != nullptr) result = atof(last + 1) / 1e6;
  }
  pclose(pipe);
  return result;
}

double derivationMilliseconds(size_t length, bool version36) {
  std::string password(length, 'p');
  for (size_t i = 0; i < length; ++i) password[i] = char('!' + i % 90);
  uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t key[16], iv[16];
  Clock::time_point start = Clock::now();
  const int runs = 3;
  for (int i = 0; i < runs; ++i) computeKeyAndIv(password.c_str(), salt, version36, key, iv);
  return secondsSince(start) * 1000 / runs;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 2.0;
  if (seconds <= 0) seconds = 2.0;
  ensureAesTables();
  bool hardware = aesHardwareActive();

  // The machine may be shared: measure ours and openssl's in turns, three
  // rounds, and keep the best of each, so both see the same conditions.
  double tables = 0, ours = 0, ours64k = 0, openssl = 0;
  for (int round = 0; round < 3; ++round) {
    tables = std::max(tables, decryptMegabytesPerSecond(false, 16384, seconds / 2));
    double fast = hardware ? decryptMegabytesPerSecond(true, 16384, seconds) : tables;
    ours = std::max(ours, fast);
    ours64k = std::max(ours64k, hardware ? decryptMegabytesPerSecond(true, 65536, seconds / 2) : tables);
    openssl = std::max(openssl, opensslMegabytesPerSecond(seconds));
  }

  printf("AES-128-CBC decryption, 16 KB buffers, in place\n");
  printf("  vyl, AES instructions : %s\n",
         hardware ? (std::to_string(int(ours)) + " MB/s").c_str() : "not available on this processor");
  printf("  vyl, 64 KB buffers    : %.0f MB/s\n", ours64k);
  printf("  vyl, tables           : %.0f MB/s\n", tables);
  if (openssl > 0) {
    printf("  openssl speed -evp    : %.0f MB/s\n", openssl);
    printf("  ratio vyl / openssl   : %.2f (target >= 0.50)\n", ours / openssl);
  } else {
    printf("  openssl speed -evp    : not run (openssl missing?)\n");
  }
  printf("Key derivation, one run (262144 rounds, with salt)\n");
  for (size_t length : {size_t(8), size_t(127)}) {
    printf("  %3zu characters        : %.1f ms (standard SHA-1), %.1f ms (in-place)\n", length,
           derivationMilliseconds(length, true), derivationMilliseconds(length, false));
  }
  return 0;
}
