// What the fuzz targets keep from one input to the next: large blocks and
// derived keys.
//
// Large blocks.
//
// The decoders ask for their window (4 MB, cleared) and the PPMd model's
// memory (1 to 256 MB, as the block header says) afresh for every input.
// Under AddressSanitizer a block that large is mapped, its shadow written
// and every page faulted in, and all of it undone on free: 4 to 20 ms for a
// window, a quarter of a second for a 256 MB model, which was most of each
// input's time. The fuzz targets are linked with malloc, calloc, realloc, posix_memalign
// and free wrapped (see CMakeLists.txt): a block of 32 KB and more is kept
// when freed and handed out again for the next request it can hold, and
// only the rest reach the allocator.
//
// Overruns stay reported: a guard of 256 KB past the size asked for (or
// the rest of the block, when shorter) is poisoned by hand, a hundred times
// the red zone the allocator itself puts after a large block. Poisoning all
// the rest instead wrote an eighth of the size difference to the shadow
// each time a block changed hands: handing a 220 MB model's block to a 9 MB
// model and back cost 55 MB of shadow writes.
// A use after free of a kept block is not reported (poisoning a 256 MB
// block's shadow each time would cost what keeping it saves). A block from
// calloc is cleared again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

#include <sanitizer/asan_interface.h>

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
void __real_free(void* block);
int __real_posix_memalign(void** block, size_t align, size_t size);
}

namespace {

constexpr size_t kLargeBlock = size_t(32) << 10;
constexpr size_t kGuard = size_t(256) << 10;
constexpr size_t kMaxKeptBytes = size_t(768) << 20;  // free blocks kept at most
constexpr int kSlots = 32;

struct Slot {
  void* block = nullptr;
  size_t capacity = 0;
  size_t size = 0;  // asked for by the present user
  bool inUse = false;
  bool poisoned = false;   // all of it, since it was taken back from a fatal input
  bool leaked = false;     // taken by a body that ended in a fatal error
  uint64_t lastUse = 0;
  uint64_t body = 0;       // the body of runToEnd that took it (0: none)
};

Slot g_slots[kSlots];
uint64_t g_clock = 0;
uint64_t g_body = 0;       // the body running now (0: none)
uint64_t g_lastBody = 0;
std::mutex g_lock;

size_t keptBytes() {
  size_t n = 0;
  for (const Slot& s : g_slots)
    if (s.block && !s.inUse) n += s.capacity;
  return n;
}

// The poisoned guard of a kept block whose user asked for size bytes.
void setGuard(char* base, size_t capacity, size_t size, bool poison) {
  const size_t end = capacity - size > kGuard ? size + kGuard : capacity;
  if (poison) {
    ASAN_POISON_MEMORY_REGION(base + size, end - size);
  } else {
    ASAN_UNPOISON_MEMORY_REGION(base + size, end - size);
  }
}

void evictOldestFree() {
  Slot* oldest = nullptr;
  for (Slot& s : g_slots)
    if (s.block && !s.inUse && (!oldest || s.lastUse < oldest->lastUse)) oldest = &s;
  if (!oldest) return;
  if (oldest->poisoned) {
    ASAN_UNPOISON_MEMORY_REGION(oldest->block, oldest->capacity);
  } else {
    setGuard(static_cast<char*>(oldest->block), oldest->capacity, oldest->size, false);
  }
  __real_free(oldest->block);
  *oldest = Slot();
}

// Clears a kept block for calloc. Most inputs touch a few pages of a 4 MB
// window or model, so clearing all of it each time was a fifth of the
// decoder targets' time: the whole pages are handed back to the kernel
// instead, which maps zero pages again where they are next touched, and
// only the partial pages at the two ends are cleared by hand.
void clearBlock(char* base, size_t size) {
  constexpr size_t kDropFrom = size_t(256) << 10;
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t first = (uintptr_t(base) + page - 1) & ~(page - 1);
  const uintptr_t last = (uintptr_t(base) + size) & ~(page - 1);
  if (size < kDropFrom || last <= first ||
      madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0) {
    std::memset(base, 0, size);
    return;
  }
  std::memset(base, 0, first - uintptr_t(base));
  std::memset(reinterpret_cast<char*>(last), 0, uintptr_t(base) + size - last);
}

// A kept block of at least size bytes starting on a multiple of align, or a
// new one; cleared when clear is set.
void* take(size_t size, bool clear, size_t align = 0) {
  std::lock_guard<std::mutex> hold(g_lock);
  Slot* best = nullptr;
  for (Slot& s : g_slots)
    if (s.block && !s.inUse && s.capacity >= size && (!best || s.capacity < best->capacity) &&
        (align == 0 || uintptr_t(s.block) % align == 0))
      best = &s;
  if (best) {
    best->inUse = true;
    best->body = g_body;
    // Only the guard moves: the bytes beyond it are left readable.
    char* base = static_cast<char*>(best->block);
    if (best->poisoned) {
      ASAN_UNPOISON_MEMORY_REGION(base, best->capacity);
      setGuard(base, best->capacity, size, true);
      best->poisoned = false;
    } else if (size != best->size) {
      setGuard(base, best->capacity, best->size, false);
      setGuard(base, best->capacity, size, true);
    }
    best->size = size;
    if (clear) clearBlock(base, size);
    return best->block;
  }
  // A new block comes cleared from calloc, so that its pages stay untouched
  // until used.
  void* block = nullptr;
  if (align != 0) {
    if (__real_posix_memalign(&block, align, size) != 0) return nullptr;
    if (clear) std::memset(block, 0, size);
  } else {
    block = clear ? __real_calloc(1, size) : __real_malloc(size);
  }
  if (!block) return nullptr;
  Slot* free = nullptr;
  for (Slot& s : g_slots)
    if (!s.block) free = &s;
  if (!free) {
    evictOldestFree();
    for (Slot& s : g_slots)
      if (!s.block) free = &s;
  }
  if (free) {
    free->block = block;
    free->capacity = size;
    free->size = size;
    free->inUse = true;
    free->body = g_body;
  }
  return block;
}

// True when block is a kept one (now free for the next taker).
bool give(void* block) {
  std::lock_guard<std::mutex> hold(g_lock);
  for (Slot& s : g_slots) {
    if (s.block == block && s.inUse) {
      s.inUse = false;
      s.leaked = false;
      s.lastUse = ++g_clock;
      while (keptBytes() > kMaxKeptBytes) evictOldestFree();
      return true;
    }
  }
  return false;
}

size_t keptSize(void* block) {
  std::lock_guard<std::mutex> hold(g_lock);
  for (const Slot& s : g_slots)
    if (s.block == block && s.inUse) return s.size;
  return 0;
}

}  // namespace

extern "C" {

void* __wrap_malloc(size_t size) {
  return size >= kLargeBlock ? take(size, false) : __real_malloc(size);
}

void* __wrap_calloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return __real_calloc(count, size);
  return count * size >= kLargeBlock ? take(count * size, true) : __real_calloc(count, size);
}

// The PPMd model's block of a few large pages starts on a large page.
int __wrap_posix_memalign(void** block, size_t align, size_t size) {
  if (size < kLargeBlock) return __real_posix_memalign(block, align, size);
  *block = take(size, false, align);
  return *block ? 0 : 12;  // ENOMEM
}

void __wrap_free(void* block) {
  if (block && give(block)) return;
  __real_free(block);
}

void* __wrap_realloc(void* block, size_t size) {
  const size_t old = block ? keptSize(block) : 0;
  if (old == 0) return __real_realloc(block, size);
  void* grown = __wrap_malloc(size);
  if (!grown) return nullptr;
  std::memcpy(grown, block, old < size ? old : size);
  __wrap_free(block);
  return grown;
}

}  // extern "C"

// Blocks left behind by a fatal error.
//
// A fatal error unwinds past owners that never free (the module ends the
// process there), so an input that ends in one leaked its reader's buffers
// and its decoders' blocks for good. Once the slots were full of them,
// nothing was kept any more and every input mapped its blocks afresh (and
// the process grew by half a megabyte an input). The blocks a body took and
// still holds when its fatal error is caught are marked; the next input
// takes back those still held then (their owners are gone: each input
// builds its own), poisoned whole, so that an owner that did outlive its
// input would be reported at its next touch instead of sharing the block.

uint64_t enterFuzzBody() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_body = ++g_lastBody;
  return g_body;
}

void leaveFuzzBody(uint64_t body, bool fatal) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_body = 0;
  if (!fatal) return;
  for (Slot& s : g_slots)
    if (s.block && s.inUse && s.body == body) s.leaked = true;
}

void reclaimLeakedBlocks() {
  std::lock_guard<std::mutex> hold(g_lock);
  for (Slot& s : g_slots) {
    if (!s.block || !s.inUse || !s.leaked) continue;
    ASAN_POISON_MEMORY_REGION(s.block, s.capacity);
    s.poisoned = true;
    s.leaked = false;
    s.inUse = false;
    s.lastUse = ++g_clock;
  }
  while (keptBytes() > kMaxKeptBytes) evictOldestFree();
}

// Arrays from new[] take the same way: the reader's buffers of 512 KB were
// mapped, faulted in and unmapped by the allocator for every input. Every
// form of new[] and delete[] is replaced, so that the two always pair.
void* operator new[](size_t size) {
  void* block = __wrap_malloc(size ? size : 1);
  if (!block) throw std::bad_alloc();
  return block;
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return __wrap_malloc(size ? size : 1); }
void operator delete[](void* block) noexcept { __wrap_free(block); }
void operator delete[](void* block, size_t) noexcept { __wrap_free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { __wrap_free(block); }

// The end of a run wipes the derived keys, and most fuzz inputs end in a
// fatal error, each wiping them. Deriving a key hashes 2^18 times, which
// made an encrypted input a hundred times slower than a plain one. The
// fuzz targets keep the keys instead (the module's cache, four entries),
// so inputs that share a seed's salt share its key.
extern "C" void __wrap__Z12wipeKeyCachev() {}
