#include "crypt/secure_wipe.h"

#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

struct HeldSecret {
  void* memory;
  size_t size;
};
constexpr int kHeldSecrets = 16;
HeldSecret g_held[kHeldSecrets];

#if defined(__i386__) || defined(__x86_64__)

// What the processor and the system let this process use: AVX registers
// need the OS to save them (OSXSAVE and XCR0), the AVX-512 ones too.
struct VectorState {
  bool avx = false;
  bool avx512 = false;
};

VectorState vectorState() {
  VectorState v;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return v;
  const bool osxsave = (c & (1u << 27)) != 0, avx = (c & (1u << 28)) != 0;
  if (!osxsave || !avx) return v;
  unsigned lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 0x6) != 0x6) return v;
  v.avx = true;
  if ((lo & 0xE0) == 0xE0 && __get_cpuid_max(0, nullptr) >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    v.avx512 = (b & (1u << 16)) != 0;
  }
  return v;
}

__attribute__((target("avx"))) void clearAvx() { __asm__ volatile("vzeroall"); }

#if defined(__x86_64__)
__attribute__((target("avx512f"))) void clearAvx512() {
  // vzeroall leaves registers 16 to 31, which the library's EVEX string
  // functions use.
  __asm__ volatile(
      "vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
      "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
      "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
      "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
      "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
      "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
      "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
      "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31"
      ::: "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23",
          "xmm24", "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31");
}
#endif

__attribute__((target("sse2"))) void clearSse() {
  __asm__ volatile(
      "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
      "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
      "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7"
      ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
#if defined(__x86_64__)
  __asm__ volatile(
      "pxor %%xmm8, %%xmm8\n\tpxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\t"
      "pxor %%xmm11, %%xmm11\n\tpxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\t"
      "pxor %%xmm14, %%xmm14\n\tpxor %%xmm15, %%xmm15"
      ::: "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
#endif
}

bool hasSse2() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) && (d & (1u << 26)) != 0;
}

void clearVectorRegisters() {
  // Asked afresh each time (a few instructions, once per run): a cached
  // local static would need the run-time's guarded initialisation, which on
  // Windows links the threads library and the exception machinery into the
  // module.
  const VectorState v = vectorState();
  const bool sse2 = hasSse2();
  if (sse2) clearSse();
  if (v.avx) clearAvx();
#if defined(__x86_64__)
  if (v.avx512) clearAvx512();
#endif
}

#else

void clearVectorRegisters() {}

#endif

// A frame of its own below the caller's, wiped whole.
__attribute__((noinline)) void scrubStack() {
  unsigned char below[64 * 1024];
  secureWipe(below, sizeof below);
  __asm__ volatile("" : : "r"(below) : "memory");
}

}  // namespace

void secureWipe(void* memory, size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(memory);
  while (size--) *p++ = 0;
}

void holdSecret(void* memory, size_t size) {
  for (HeldSecret& h : g_held)
    if (h.memory == memory) {
      h.size = size;
      return;
    }
  for (HeldSecret& h : g_held)
    if (!h.memory) {
      h = {memory, size};
      return;
    }
}

void releaseSecret(void* memory) {
  for (HeldSecret& h : g_held)
    if (h.memory == memory) {
      secureWipe(h.memory, h.size);
      h = {nullptr, 0};
    }
}

void wipeHeldSecrets() {
  for (HeldSecret& h : g_held)
    if (h.memory) {
      secureWipe(h.memory, h.size);
      h = {nullptr, 0};
    }
}

void clearSecretTraces() {
  scrubStack();
  clearVectorRegisters();
}
