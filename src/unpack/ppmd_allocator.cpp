#include "unpack/ppmd_allocator.h"

#include "util/strings.h"

#ifdef __linux__
#include <stdlib.h>
#include <sys/mman.h>
#endif

// 1, 2, 3, 4, then steps of 2 up to 12, of 3 up to 24, of 4 up to 128.
const uint8_t PpmAllocator::indexToUnits[kPpmSizeClasses] = {
    1,  2,  3,  4,  6,  8,  10, 12, 15, 18, 21, 24, 28, 32,  36,  40,  44,  48,  52,
    56, 60, 64, 68, 72, 76, 80, 84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};


// The smallest class that holds 1..128 units.
const uint8_t PpmAllocator::unitsToIndex[128] = {
    0,  1,  2,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  8,  9,  9,  9,  10, 10, 10, 11,
    11, 11, 12, 12, 12, 12, 13, 13, 13, 13, 14, 14, 14, 14, 15, 15, 15, 15, 16, 16, 16, 16,
    17, 17, 17, 17, 18, 18, 18, 18, 19, 19, 19, 19, 20, 20, 20, 20, 21, 21, 21, 21, 22, 22,
    22, 22, 23, 23, 23, 23, 24, 24, 24, 24, 25, 25, 25, 25, 26, 26, 26, 26, 27, 27, 27, 27,
    28, 28, 28, 28, 29, 29, 29, 29, 30, 30, 30, 30, 31, 31, 31, 31, 32, 32, 32, 32, 33, 33,
    33, 33, 34, 34, 34, 34, 35, 35, 35, 35, 36, 36, 36, 36, 37, 37, 37, 37};

namespace {

// The model touches its memory all over, far beyond what the processor's
// address cache covers with small pages; where the system offers large
// pages on request (Linux), the whole 2 MB pages inside the block ask for
// them. Only how the memory is mapped changes, not what the model does.
void adviseLargePages(uint8_t* block, size_t size) {
#ifdef __linux__
  constexpr uintptr_t kLargePage = uintptr_t(2) << 20;
  const uintptr_t first = (reinterpret_cast<uintptr_t>(block) + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t last = (reinterpret_cast<uintptr_t>(block) + size) & ~(kLargePage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

// The model's block. On Linux a block of a few large pages starts on a large
// page, so that all of it can be mapped with them: the contexts grow down
// from the block's end and the text up from its start, and an unaligned
// block would leave both ends, the busiest memory of all, on small pages.
// The unused part of the alignment is never touched. (Freed by heapFree,
// which is free() there.)
uint8_t* allocBlock(size_t bytes) {
#ifdef __linux__
  constexpr size_t kLargePage = size_t(2) << 20;
  if (bytes >= 2 * kLargePage) {
    void* block = nullptr;
    return posix_memalign(&block, kLargePage, bytes) == 0 ? static_cast<uint8_t*>(block) : nullptr;
  }
#endif
  return static_cast<uint8_t*>(heapAlloc(bytes));
}

// A block on the merge list: the stamp marks it free, units is its size.
struct MergeNode {
  uint16_t stamp;
  uint16_t units;
  uint32_t next;
  uint32_t prev;
};
static_assert(sizeof(MergeNode) == kPpmUnitSize, "a merge node is one unit");
constexpr uint16_t kFreeStamp = 0xFFFF;
}  // namespace

PpmAllocator::PpmAllocator() = default;

PpmAllocator::~PpmAllocator() { release(); }

bool PpmAllocator::allocate(uint32_t size) {
  if (base_ != nullptr && size_ == size) return true;
  release();
  // Two spare units past the end: the merge walk looks at the stamp of the
  // unit after the last block, which must never read as free.
  uint8_t* block = allocBlock(size_t(size) + 2 * kPpmUnitSize);
  if (block == nullptr) return false;
  adviseLargePages(block, size);
  std::memset(block + size, 0, 2 * kPpmUnitSize);
  base_ = block;
  size_ = size;
  reset();
  return true;
}

void PpmAllocator::release() {
  heapFree(base_);
  base_ = nullptr;
  size_ = 0;
}

void PpmAllocator::reset() {
  std::memset(freeList_, 0, sizeof freeList_);
  text = 0;
  hiUnit_ = size_;
  unitsStart_ = size_ - size_ / 8 / kPpmUnitSize * 7 * kPpmUnitSize;
  loUnit_ = unitsStart_;
  glueCount_ = 0;
}

int PpmAllocator::freeCount(int index) const {
  int n = 0;
  for (uint32_t block = freeList_[index]; block != 0; block = *at<uint32_t>(block)) n++;
  return n;
}

uint32_t PpmAllocator::allocUnitsSlow(int index) {
  if (glueCount_ == 0) {
    glueCount_ = 255;
    mergeFreeBlocks();
    if (freeList_[index] != 0) return removeNode(index);
  }
  int i = index;
  do {
    if (++i == kPpmSizeClasses) {
      glueCount_--;
      uint32_t bytes = indexToUnits[index] * kPpmUnitSize;
      if (unitsStart_ > text && unitsStart_ - text > bytes) {
        unitsStart_ -= bytes;
        return unitsStart_;
      }
      return 0;
    }
  } while (freeList_[i] == 0);
  uint32_t block = removeNode(i);
  splitBlock(block, i, index);
  return block;
}

void PpmAllocator::splitBlock(uint32_t block, int oldIndex, int newIndex) {
  uint32_t surplus = indexToUnits[oldIndex] - indexToUnits[newIndex];
  uint32_t p = block + indexToUnits[newIndex] * kPpmUnitSize;
  int i = unitsToIndex[surplus - 1];
  if (indexToUnits[i] != surplus) {
    i--;
    insertNode(p, i);
    p += indexToUnits[i] * kPpmUnitSize;
    surplus -= indexToUnits[i];
  }
  insertNode(p, unitsToIndex[surplus - 1]);
}

uint32_t PpmAllocator::expandUnits(uint32_t block, uint32_t oldUnits) {
  int i0 = unitsToIndex[oldUnits - 1];
  int i1 = unitsToIndex[oldUnits];
  if (i0 == i1) return block;
  uint32_t grown = allocUnits(oldUnits + 1);
  if (grown != 0) {
    std::memcpy(base_ + grown, base_ + block, oldUnits * kPpmUnitSize);
    insertNode(block, i0);
  }
  return grown;
}

uint32_t PpmAllocator::shrinkUnits(uint32_t block, uint32_t oldUnits, uint32_t newUnits) {
  int i0 = unitsToIndex[oldUnits - 1];
  int i1 = unitsToIndex[newUnits - 1];
  if (i0 == i1) return block;
  if (freeList_[i1] != 0) {
    uint32_t moved = removeNode(i1);
    std::memcpy(base_ + moved, base_ + block, newUnits * kPpmUnitSize);
    insertNode(block, i0);
    return moved;
  }
  splitBlock(block, i0, i1);
  return block;
}

void PpmAllocator::mergeFreeBlocks() {
  // The gap between the two ends must not read as a free block.
  if (loUnit_ != hiUnit_) base_[loUnit_] = 0;

  // Every free block onto one doubly linked list, each in front. The list
  // head lives in the spare unit past the end of the model memory.
  const uint32_t head = size_ + kPpmUnitSize;
  MergeNode* h = at<MergeNode>(head);
  h->next = h->prev = head;
  for (int i = 0; i < kPpmSizeClasses; i++) {
    while (freeList_[i] != 0) {
      uint32_t block = removeNode(i);
      MergeNode* n = at<MergeNode>(block);
      n->next = h->next;
      n->prev = head;
      at<MergeNode>(h->next)->prev = block;
      h->next = block;
      n->stamp = kFreeStamp;
      n->units = indexToUnits[i];
    }
  }
  // Each block swallows the free blocks that follow it in memory.
  for (uint32_t p = h->next; p != head; p = at<MergeNode>(p)->next) {
    MergeNode* n = at<MergeNode>(p);
    for (;;) {
      uint32_t follower = p + uint32_t(n->units) * kPpmUnitSize;
      MergeNode* f = at<MergeNode>(follower);
      if (f->stamp != kFreeStamp || uint32_t(n->units) + f->units >= 0x10000) break;
      at<MergeNode>(f->prev)->next = f->next;
      at<MergeNode>(f->next)->prev = f->prev;
      n->units = uint16_t(n->units + f->units);
    }
  }
  // Cut the merged blocks back into class sizes.
  while (h->next != head) {
    uint32_t p = h->next;
    MergeNode* n = at<MergeNode>(p);
    at<MergeNode>(n->next)->prev = head;
    h->next = n->next;
    uint32_t units = n->units;
    for (; units > 128; units -= 128, p += 128 * kPpmUnitSize) insertNode(p, kPpmSizeClasses - 1);
    int i = unitsToIndex[units - 1];
    if (indexToUnits[i] != units) {
      uint32_t k = units - indexToUnits[--i];
      insertNode(p + (units - k) * kPpmUnitSize, int(k - 1));
    }
    insertNode(p, i);
  }
  // The spare unit goes back to reading as not free.
  std::memset(base_ + size_, 0, 2 * kPpmUnitSize);
}
