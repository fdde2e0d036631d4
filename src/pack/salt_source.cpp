/*
 * Fills salt bytes from the system random source, unless a test seed is set in the environment.
 * With a seed, the bytes come from a splitmix64 sequence, so runs with the same seed write the
 * same salt. The generator state lasts for the whole process, so later calls continue the
 * sequence.
 */
#include <cstdint>
#include <cstdlib>

#include "pack/crypt_writer.h"

namespace {

const char* testSeed() {
  const char* seed = std::getenv("VYLPACK_TEST_SALT");
  return seed && seed[0] ? seed : nullptr;
}

// splitmix64: a fixed sequence from the seed's text, one step per 8 bytes.
uint64_t g_state = 0;
bool g_seeded = false;

uint64_t next() {
  uint64_t z = (g_state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

bool testSaltInForce() { return testSeed() != nullptr; }

void fillSalt(uint8_t* out, size_t size) {
  const char* seed = testSeed();
  if (!seed) {
    fillSystemRandom(out, size);
    return;
  }
  if (!g_seeded) {
    g_seeded = true;
    // The seed text is folded into the state once per process: "ab" gives 97 * 131 + 98 = 12805.
    for (const char* p = seed; *p; p++) g_state = g_state * 131 + uint8_t(*p);
  }
  while (size > 0) {
    uint64_t v = next();
    // Each 64-bit value gives up to 8 bytes, lowest byte first; the unused rest of the last value
    // is dropped.
    for (int i = 0; i < 8 && size > 0; i++, size--) {
      *out++ = uint8_t(v);
      v >>= 8;
    }
  }
}
