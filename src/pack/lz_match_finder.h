// The LZ compressor's match finder: the history buffer (the window behind the
// parse position and the input not yet parsed), the earlier positions of each
// four bytes, and the latest position of each three and two bytes.
//
// The last positions of each four-byte hash (6 to 64, as deep as the
// level searches) sit side by side in one bucket: the candidates come from
// one to four cache lines and their bytes are fetched all at once, where
// hash chains would fetch link after link. A bucket holds what a chain of the
// same depth would reach, so the matches found are the same.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <vector>

#include "pack/lz_symbols.h"

namespace lzenc {

constexpr int kMaxBucketWays = 64;

struct Match {
  uint32_t length;
  uint32_t distance;
};

class MatchFinder {
 public:
  explicit MatchFinder(const LevelParams& params);

  // Forgets everything (a file that is not solid).
  void reset();
  // Appends up to size bytes of input; returns how many were taken (fewer
  // when the buffer is full even after sliding).
  size_t append(const uint8_t* data, size_t size);

  size_t pos() const { return pos_; }   // parse position
  // Input offset (bytes appended since the last reset) of buffer position p.
  uint64_t offsetOf(size_t p) const { return written_ - end_ + p; }
  // A buffer position no match may cross (the start of a filter block), or
  // SIZE_MAX. A match starting there or later is not held back by it.
  void setStop(size_t stop) { stop_ = stop; }
  // The longest match that may start at p.
  uint32_t limitAt(size_t p) const {
    size_t e = stop_ > p && stop_ < end_ ? stop_ : end_;
    return uint32_t(e - p < size_t(kMaxMatch) ? e - p : size_t(kMaxMatch));
  }
  size_t end() const { return end_; }   // end of the input received
  void setPos(size_t p) { pos_ = p; }
  uint8_t at(size_t p) const { return buf_[p]; }

  // Matches at p, longest last, each longer than the one before; also the
  // nearest 2-byte repeat within short reach. Inserts p into the chains.
  int findMatches(size_t p, Match* out, Match* shortMatch);

  // Inserts every position below q not inserted yet.
  void insertUpTo(size_t q) {
    while (hashPos_ < q) insert(hashPos_++);
  }

  // Length of the common run at a and b, at most limit.
  uint32_t matchLength(size_t a, size_t b, uint32_t limit) const {
    const uint8_t* x = buf_.get() + a;
    const uint8_t* y = buf_.get() + b;
    uint32_t n = 0;
    while (n + 8 <= limit) {
      uint64_t u, v;
      std::memcpy(&u, x + n, 8);
      std::memcpy(&v, y + n, 8);
      if (u != v) return n + uint32_t(__builtin_ctzll(u ^ v) >> 3);
      n += 8;
    }
    while (n < limit && x[n] == y[n]) n++;
    return n;
  }

 private:
  // Keeps the last kHistory bytes before the parse position and drops the rest.
  void slide();

  uint32_t hash4(size_t p) const {
    uint32_t v;
    std::memcpy(&v, buf_.get() + p, 4);
    return (v * 0x9E3779B1u) >> (32 - p_.hashBits);
  }
  uint32_t hash3(size_t p) const {
    const uint8_t* b = buf_.get() + p;
    uint32_t v = (uint32_t(b[0]) << 16) | (uint32_t(b[1]) << 8) | b[2];
    return (v * 0x9E3779B1u) >> 16;
  }
  uint32_t hash2(size_t p) const { return (uint32_t(buf_[p]) << 8) | buf_[p + 1]; }

  // Puts v at the front of a bucket of W positions and drops the oldest.
  // The size is a constant so that the shift is a few register moves, not
  // a library call for every position.
  template <int W>
  static void pushFront(int32_t* b, int32_t v) {
    int32_t kept[W - 1];
    std::memcpy(kept, b, sizeof kept);
    std::memcpy(b + 1, kept, sizeof kept);
    b[0] = v;
  }

  // The chains link positions with the same four bytes: every match that a
  // far distance can carry is at least that long. Three-byte matches only
  // pay near by, so the latest position of each three bytes is enough.
  void insert(size_t p) {
    if (p + 3 < end_) {
      int32_t* b = &head_[size_t(hash4(p)) * size_t(ways_)];
      const int32_t v = int32_t(p + 1);
      switch (ways_) {
        case 6: pushFront<6>(b, v); break;
        case 8: pushFront<8>(b, v); break;
        case 20: pushFront<20>(b, v); break;
        case 32: pushFront<32>(b, v); break;
        case 64: pushFront<64>(b, v); break;
        default:
          std::memmove(b + 1, b, size_t(ways_ - 1) * sizeof(int32_t));
          b[0] = v;
          break;
      }
    }
    if (p + 2 < end_) head3_[hash3(p)] = int32_t(p);
    if (p + 1 < end_) head2_[hash2(p)] = int32_t(p);
  }

  LevelParams p_;
  // Left uninitialised: pages are touched only as far as the input
  // reaches, so a small file costs little memory and time. Chain links are
  // written when a position is inserted, before anything reads them.
  std::unique_ptr<uint8_t[]> buf_;
  // Positions per bucket: the level's search depth, so that the table holds
  // nothing the search never reads and a new position shifts no more than that.
  int ways_;
  // The buckets, nearest position first. They hold positions plus one, so
  // that 0 is "empty" and the table can come from zeroed pages that the
  // system hands out untouched: a small file costs only the buckets it
  // reaches, not the whole table (32 MB at the deepest level).
  struct FreeDeleter {
    void operator()(int32_t* p) const { std::free(p); }
  };
  std::unique_ptr<int32_t[], FreeDeleter> head_;
  size_t headSize_ = 0;
  std::vector<int32_t> head3_;
  std::vector<int32_t> head2_;
  size_t pos_ = 0, end_ = 0, hashPos_ = 0;
  uint64_t written_ = 0;
  size_t stop_ = SIZE_MAX;
};

}  // namespace lzenc
