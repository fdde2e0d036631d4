/*
 * Holds the history buffer and the three position tables, and finds the matches at a parse
 * position. append() copies input in and slides the window when the buffer is full. findMatches()
 * tries three sources in order: the two-byte table for a short repeat, the latest three-byte
 * position, then the four-byte bucket nearest first. Before searching, it inserts every position
 * up to the one searched. reset() empties the tables between files that are not solid.
 */
#include "pack/lz_match_finder.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace lzenc {

MatchFinder::MatchFinder(const LevelParams& params)
    : p_(params),
      ways_(params.chainDepth < 1 ? 1 : params.chainDepth > kMaxBucketWays ? kMaxBucketWays : params.chainDepth) {
  buf_.reset(new uint8_t[kBufferCap + 16]);
  std::memset(buf_.get() + kBufferCap, 0, 16);
  headSize_ = size_t(ways_) << p_.hashBits;
  head_.reset(static_cast<int32_t*>(std::calloc(headSize_, sizeof(int32_t))));
  if (!head_) throw std::bad_alloc();
  // hash2 is the two bytes themselves and hash3 keeps the top 16 bits of its product, so 65536
  // entries cover both; -1 marks an empty entry.
  head3_.assign(65536, -1);
  head2_.assign(65536, -1);
}

void MatchFinder::reset() {
  // A small input touched few entries: hashing its positions again finds
  // them, which is cheaper than clearing the tables whole.
  if (hashPos_ * 2 < (size_t(1) << p_.hashBits)) {
    for (size_t p = 0; p < hashPos_; p++) {
      if (p + 3 < end_) std::fill_n(&head_[size_t(hash4(p)) * size_t(ways_)], ways_, 0);
      if (p + 2 < end_) head3_[hash3(p)] = -1;
      if (p + 1 < end_) head2_[hash2(p)] = -1;
    }
  } else {
    std::fill_n(head_.get(), headSize_, 0);
    std::fill(head3_.begin(), head3_.end(), -1);
    std::fill(head2_.begin(), head2_.end(), -1);
  }
  pos_ = end_ = hashPos_ = 0;
  written_ = 0;
  stop_ = SIZE_MAX;
}

size_t MatchFinder::append(const uint8_t* data, size_t size) {
  if (end_ == kBufferCap) slide();
  size_t n = std::min(kBufferCap - end_, size);
  std::memcpy(buf_.get() + end_, data, n);
  end_ += n;
  written_ += n;
  return n;
}

void MatchFinder::slide() {
  // Keeps kHistory bytes behind the parse position; while the parse is still within that reach
  // nothing can go, and append() then takes 0 bytes.
  size_t shift = pos_ > kHistory ? pos_ - kHistory : 0;
  if (shift == 0) return;
  std::memmove(buf_.get(), buf_.get() + shift, end_ - shift);
  const int32_t s = int32_t(shift);
  auto fix = [s](int32_t& v) { v = v >= s ? v - s : -1; };
  // Bucket entries are positions plus one, so an entry of s or less named a dropped byte and
  // becomes 0 (empty); the two smaller tables hold plain positions and use -1.
  for (size_t i = 0; i < headSize_; i++) head_[i] = head_[i] > s ? head_[i] - s : 0;
  for (auto& v : head3_) fix(v);
  for (auto& v : head2_) fix(v);
  pos_ -= shift;
  end_ -= shift;
  hashPos_ -= shift;
  if (stop_ != SIZE_MAX) stop_ = stop_ > shift ? stop_ - shift : 0;
}

int MatchFinder::findMatches(size_t p, Match* out, Match* shortMatch) {
  uint32_t limit = limitAt(p);
  shortMatch->length = 0;
  int n = 0;
  if (limit >= 2) {
    int32_t c2 = head2_[hash2(p)];
    if (c2 >= 0 && p - size_t(c2) <= 256 && buf_[size_t(c2)] == buf_[p] &&
        buf_[size_t(c2) + 1] == buf_[p + 1]) {
      shortMatch->length = 2;
      shortMatch->distance = uint32_t(p - size_t(c2));
    }
  }
  if (limit < 3) {
    insertUpTo(p + 1);
    return 0;
  }
  int32_t c3 = head3_[hash3(p)];
  int32_t bucket[kMaxBucketWays];
  const int inBucket = ways_;
  if (limit < 4) {
    // With exactly three bytes of room no four-byte hash applies, and an empty first slot ends the
    // bucket loop at once.
    bucket[0] = 0;
  } else {
    std::memcpy(bucket, &head_[size_t(hash4(p)) * size_t(ways_)], size_t(inBucket) * sizeof(int32_t));
    // Every candidate's bytes are asked for at once.
    for (int k = 0; k < inBucket && bucket[k] > 0; k++) __builtin_prefetch(buf_.get() + bucket[k] - 1);
  }
  insertUpTo(p + 1);
  // The bucket the next position will read.
  if (p + 4 < end_) __builtin_prefetch(&head_[size_t(hash4(p + 1)) * size_t(ways_)]);
  // best starts at 2, so candidates must give three bytes or more; checking byte old[best] first
  // rejects most candidates that cannot beat the longest so far.
  uint32_t best = 2;
  if (c3 >= 0 && p - size_t(c3) < 0x2000) {
    uint32_t len = matchLength(size_t(c3), p, limit);
    if (len >= 3) {
      out[n++] = {len, uint32_t(p - size_t(c3))};
      best = len;
      if (len >= uint32_t(p_.niceLength) || len == limit) return n;
    }
  }
  const uint8_t* cur = buf_.get() + p;
  // Takes a candidate; false when the search ends there (out of reach, or
  // a match long enough).
  auto consider = [&](size_t c) {
    uint32_t distance = uint32_t(p - c);
    if (distance > kWindow || distance == 0) return false;
    const uint8_t* old = buf_.get() + c;
    if (old[best] == cur[best] && old[0] == cur[0] && old[1] == cur[1]) {
      uint32_t len = matchLength(c, p, limit);
      // Besides being longer, a match must reach the least length that minNormalLength gives for
      // its distance.
      if (len > best && len >= minNormalLength(distance)) {
        out[n++] = {len, distance};
        best = len;
        if (len >= uint32_t(p_.niceLength) || len == limit) return false;
      }
    }
    return true;
  };
  // The candidates, nearest first.
  for (int k = 0; k < inBucket && bucket[k] > 0 && consider(size_t(bucket[k]) - 1); k++) {
  }
  return n;
}

}  // namespace lzenc
