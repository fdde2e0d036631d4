#include "unpack/crc32.h"
#include "unpack/little_endian.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define VYL_CRC_CLMUL 1
#endif

uint32_t crcTable[256];

namespace {
// slice[k][b] is the CRC contribution of byte b followed by k zero bytes, so
// sixteen bytes are folded per step with sixteen independent lookups.
constexpr int kSlices = 16;
uint32_t slice[kSlices][256];
bool haveClmul = false;

inline uint32_t bytewise(uint32_t crc, const uint8_t* p, size_t length) {
  while (length-- > 0) crc = crcTable[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

#ifdef VYL_CRC_CLMUL
// Folding: the running remainder is kept as 128-bit lanes that are
// multiplied forward (carry-less) by x^k mod P over the distance to the next
// block and XORed into it. The constants are x^(512±32) mod P and
// x^(128±32) mod P, bit-reflected and shifted as the reflected CRC needs.
// What is left after the last block is 16 bytes whose CRC from 0 is the
// answer, which the table finishes.
// (Macros, not functions: a vector return value outside code built for SSE
// changes the 32-bit calling convention.)
#define VYL_FOLD(x, k) \
  _mm_xor_si128(_mm_clmulepi64_si128((x), (k), 0x00), _mm_clmulepi64_si128((x), (k), 0x11))
#define VYL_LOAD(q) _mm_loadu_si128(reinterpret_cast<const __m128i*>(q))

__attribute__((target("pclmul,sse2"))) uint32_t clmulUpdate(uint32_t crc, const uint8_t* p,
                                                              size_t length) {
  if (length < 64) return bytewise(crc, p, length);
  const __m128i k512 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);
  const __m128i k128 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);

  __m128i x0 = _mm_xor_si128(VYL_LOAD(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = VYL_LOAD(p + 16);
  __m128i x2 = VYL_LOAD(p + 32);
  __m128i x3 = VYL_LOAD(p + 48);
  p += 64;
  length -= 64;
  while (length >= 64) {
    x0 = _mm_xor_si128(VYL_FOLD(x0, k512), VYL_LOAD(p));
    x1 = _mm_xor_si128(VYL_FOLD(x1, k512), VYL_LOAD(p + 16));
    x2 = _mm_xor_si128(VYL_FOLD(x2, k512), VYL_LOAD(p + 32));
    x3 = _mm_xor_si128(VYL_FOLD(x3, k512), VYL_LOAD(p + 48));
    p += 64;
    length -= 64;
  }
  __m128i x = _mm_xor_si128(VYL_FOLD(x0, k128), x1);
  x = _mm_xor_si128(VYL_FOLD(x, k128), x2);
  x = _mm_xor_si128(VYL_FOLD(x, k128), x3);
  while (length >= 16) {
    x = _mm_xor_si128(VYL_FOLD(x, k128), VYL_LOAD(p));
    p += 16;
    length -= 16;
  }
  alignas(16) uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
  return bytewise(bytewise(0, rest, 16), p, length);
}
#undef VYL_FOLD
#undef VYL_LOAD
#endif
}  // namespace

void buildCrcTable() {
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; bit++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    slice[0][i] = c;
  }
  for (int k = 1; k < kSlices; k++)
    for (int i = 0; i < 256; i++)
      slice[k][i] = (slice[k - 1][i] >> 8) ^ slice[0][slice[k - 1][i] & 0xFF];
#ifdef VYL_CRC_CLMUL
  // Asked of the processor directly: the compiler's feature helpers link a
  // table and a startup constructor of their own into every program.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  const unsigned kPclmul = 1u << 1, kSse2 = 1u << 26;
  haveClmul = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & kPclmul) && (edx & kSse2);
#endif
  // Entry 1 last: it is what crc32Update looks at to see the tables built.
  std::memcpy(crcTable, slice[0], sizeof crcTable);
}

bool crcHasCarrylessMultiply() { return haveClmul; }

uint32_t crc32UpdateSliced(uint32_t crc, const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (length >= kSlices) {
    uint32_t a = loadLe32(p) ^ crc;
    uint32_t b = loadLe32(p + 4);
    uint32_t c = loadLe32(p + 8);
    uint32_t d = loadLe32(p + 12);
    crc = slice[15][a & 0xFF] ^ slice[14][(a >> 8) & 0xFF] ^ slice[13][(a >> 16) & 0xFF] ^
          slice[12][a >> 24] ^ slice[11][b & 0xFF] ^ slice[10][(b >> 8) & 0xFF] ^
          slice[9][(b >> 16) & 0xFF] ^ slice[8][b >> 24] ^ slice[7][c & 0xFF] ^
          slice[6][(c >> 8) & 0xFF] ^ slice[5][(c >> 16) & 0xFF] ^ slice[4][c >> 24] ^
          slice[3][d & 0xFF] ^ slice[2][(d >> 8) & 0xFF] ^ slice[1][(d >> 16) & 0xFF] ^
          slice[0][d >> 24];
    p += kSlices;
    length -= kSlices;
  }
  return bytewise(crc, p, length);
}

uint32_t crc32UpdateFolded(uint32_t crc, const void* data, size_t length) {
#ifdef VYL_CRC_CLMUL
  if (haveClmul) return clmulUpdate(crc, static_cast<const uint8_t*>(data), length);
#endif
  return crc32UpdateSliced(crc, data, length);
}

uint32_t crc32Update(uint32_t crc, const void* data, size_t length) {
  if (crcTable[1] == 0) buildCrcTable();
  // Short pieces (block headers, filter recognition) do not pay for the
  // vector set-up.
  if (haveClmul && length >= 256) return crc32UpdateFolded(crc, data, length);
  return crc32UpdateSliced(crc, data, length);
}
