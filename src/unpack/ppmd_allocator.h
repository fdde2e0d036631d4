// The PPMd model's memory: one heap block cut into a text area that grows up
// from the start and a unit area of 12-byte units above it. Symbol tables are
// taken from the low end of the unit area, contexts from the high end, freed
// blocks go to 38 free lists by size class, and when both ends meet the free
// blocks are merged and split again. When nothing is left the model restarts.
//
// When exactly the memory runs out decides the restart point of the model,
// and the encoder and decoder must restart at the same symbol as every other
// reader of the format, so every rule here is kept to the letter: the class
// sizes, the order of the free lists, the merge counter and the merge walk.
//
// Everything inside the block is addressed by 32-bit offsets from its start;
// offset 0 is the null reference (the text area starts there and no context
// or table can live at offset 0).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr uint32_t kPpmUnitSize = 12;
constexpr int kPpmSizeClasses = 38;

class PpmAllocator {
 public:
  PpmAllocator();
  ~PpmAllocator();
  PpmAllocator(const PpmAllocator&) = delete;
  PpmAllocator& operator=(const PpmAllocator&) = delete;

  // Makes the block hold size bytes of model memory; keeps the present block
  // when it already has that size. False when the heap has no room.
  bool allocate(uint32_t size);
  void release();
  uint32_t allocatedSize() const { return size_; }

  // Empties the block: text area at the start, unit area above it, no free
  // blocks, merge counter 0.
  void reset();

  uint8_t* base() const { return base_; }
  template <typename T>
  T* at(uint32_t offset) const {
    return reinterpret_cast<T*>(base_ + offset);
  }

  // Units: one of a size class from its free list or the low end.
  uint32_t allocUnits(uint32_t units) {
    int index = unitsToIndex[units - 1];
    if (freeList_[index] != 0) return removeNode(index);
    uint32_t block = loUnit_;
    uint32_t bytes = indexToUnits[index] * kPpmUnitSize;
    if (hiUnit_ - loUnit_ >= bytes) {
      loUnit_ += bytes;
      touchAhead(loUnit_ + kAhead);
      return block;
    }
    return allocUnitsSlow(index);
  }
  // One unit for a context, from the high end first.
  uint32_t allocContext() {
    if (hiUnit_ != loUnit_) {
      touchAhead(hiUnit_ - kAhead);
      return hiUnit_ -= kPpmUnitSize;
    }
    if (freeList_[0] != 0) return removeNode(0);
    return allocUnitsSlow(0);
  }
  // count contexts at once when the high end has room for them all (the
  // units count contexts in a row of allocContext would give): the lowest
  // of them, the first one taken the highest. 0 when there is no such room.
  uint32_t allocContexts(uint32_t count) {
    if (hiUnit_ - loUnit_ < count * kPpmUnitSize) return 0;
    hiUnit_ -= count * kPpmUnitSize;
    touchAhead(hiUnit_ - kAhead);
    return hiUnit_;
  }
  // Grows a table of oldUnits units by one unit; 0 when memory ran out.
  uint32_t expandUnits(uint32_t block, uint32_t oldUnits);
  // Shrinks a table of oldUnits units to newUnits units.
  uint32_t shrinkUnits(uint32_t block, uint32_t oldUnits, uint32_t newUnits);
  void freeUnits(uint32_t block, uint32_t units) { insertNode(block, unitsToIndex[units - 1]); }

  // The text area: bytes written by the model up from offset 0.
  uint32_t text = 0;
  uint32_t unitsStart() const { return unitsStart_; }
  // The last offset at which a unit may start.
  uint32_t heapEnd() const { return size_ - kPpmUnitSize; }

  static const uint8_t indexToUnits[kPpmSizeClasses];
  static const uint8_t unitsToIndex[128];

  // The two ends of the unit area and the text area move through memory
  // the model has not touched yet (each line of it a miss to main memory):
  // the line a few allocations ahead is loaded while the model works. The
  // address may be outside the block; a prefetch never faults.
  static constexpr uint32_t kAhead = 512;
  void touchAhead(uint32_t offset) const { __builtin_prefetch(base_ + offset, 1); }

  // For tests: how many blocks wait on the free list of a class, and the
  // merge counter.
  int freeCount(int index) const;
  int mergeCounter() const { return glueCount_; }

 private:
  void insertNode(uint32_t block, int index) {
    *at<uint32_t>(block) = freeList_[index];
    freeList_[index] = block;
  }
  uint32_t removeNode(int index) {
    uint32_t block = freeList_[index];
    freeList_[index] = *at<uint32_t>(block);
    return block;
  }
  uint32_t allocUnitsSlow(int index);
  void splitBlock(uint32_t block, int oldIndex, int newIndex);
  void mergeFreeBlocks();

  uint8_t* base_ = nullptr;
  uint32_t size_ = 0;  // model memory; the block has a spare unit beyond it
  uint32_t unitsStart_ = 0;
  uint32_t loUnit_ = 0;
  uint32_t hiUnit_ = 0;
  int glueCount_ = 0;
  uint32_t freeList_[kPpmSizeClasses] = {};
};
