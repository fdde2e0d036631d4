#include "pack/lz_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

#include "pack/bit_writer.h"
#include "unpack/lz_decoder.h"

namespace {

constexpr uint32_t kWindow = kLzWindowSize;
constexpr size_t kHistory = kWindow;            // bytes kept behind the parse position
constexpr size_t kBufferCap = 2 * size_t(kWindow);
constexpr int kMaxMatch = 257;                  // fits every match form
constexpr int kChunk = 4096;                    // positions per optimal-parse run
constexpr size_t kParseAhead = kChunk + kMaxMatch + 8;
constexpr size_t kSegmentTokens = 16384;        // block split granularity
constexpr size_t kMaxBlockTokens = 1u << 18;
constexpr int kMaxCodeLength = 15;
constexpr uint32_t kInfinity = 0xFFFFFFFFu;

enum Parser { Greedy, Lazy, Optimal };

struct LevelParams {
  int chainDepth;
  int niceLength;
  Parser parser;
  int hashBits;
};

const LevelParams kLevels[6] = {
    {0, 0, Greedy, 16},        // unused
    {6, 24, Greedy, 16},       // 1: fastest
    {20, 48, Lazy, 17},        // 2
    {48, 96, Lazy, 18},        // 3: default
    {32, 128, Optimal, 18},    // 4
    {128, kMaxMatch, Optimal, 18},  // 5: best
};

// Length slot of a length value 0..255 (the part above the form's minimum).
struct LengthSlots {
  uint8_t slot[256];
  LengthSlots() {
    for (int k = 0; k < 28; k++)
      for (int v = lengthBase[k]; v < lengthBase[k] + (1 << lengthBits[k]) && v < 256; v++)
        slot[v] = uint8_t(k);
  }
};
const LengthSlots kLengthSlots;

inline int distanceSlot(uint32_t d0) {  // d0 = distance - 1
  if (d0 < 4) return int(d0);
  if (d0 < 131072) {
    int h = 31 - __builtin_clz(d0);
    return 2 * h + int((d0 >> (h - 1)) & 1);
  }
  if (d0 < 1048576) return 34 + int((d0 - 131072) >> 16);
  return 48 + int((d0 - 1048576) >> 18);
}

inline int shortSlot(uint32_t d0) {  // d0 = distance - 1, below 256
  int k = 7;
  while (shortDistanceBase[k] > d0) k--;
  return k;
}

inline uint32_t lengthBonus(uint32_t distance) {
  return (distance >= 0x2000 ? 1u : 0u) + (distance >= 0x40000 ? 1u : 0u);
}
inline uint32_t minNormalLength(uint32_t distance) { return 3 + lengthBonus(distance); }

// What the decoder remembers between matches.
struct RepState {
  uint32_t rep[4];
  uint32_t lastDistance;
  uint32_t lastLength;
};

enum Form : uint8_t { FormLiteral, FormLast, FormRep, FormShort, FormNormal, FormNone, FormFilter };

struct Token {
  uint32_t length;    // literal: the byte; filter: the record's number
  uint32_t distance;
  uint16_t symbol;    // main symbol
  uint8_t form;
  uint8_t lowMode;    // normal far matches: 0 coded, 1 starts a repeat, 2 repeated
};

// Prices in bits of every symbol, from the last table sent.
struct Prices {
  uint8_t main[kMainCodes];
  uint8_t dist[kDistanceCodes];
  uint8_t low[kLowDistanceCodes];
  uint8_t rep[kRepeatLengthCodes];
  uint32_t avgLiteral16;  // average literal cost in 1/16 bit

  void setDefaults() {
    for (int i = 0; i < 256; i++) main[i] = 8;
    main[256] = 12;
    main[257] = 15;
    main[258] = 6;
    for (int i = 259; i < 263; i++) main[i] = uint8_t(i == 259 ? 5 : 7);
    for (int i = 263; i < 271; i++) main[i] = 8;
    for (int i = 271; i < kMainCodes; i++) main[i] = uint8_t(i < 280 ? 7 : 9);
    for (int i = 0; i < kDistanceCodes; i++) dist[i] = 6;
    for (int i = 0; i < kLowDistanceCodes; i++) low[i] = 4;
    for (int i = 0; i < kRepeatLengthCodes; i++) rep[i] = uint8_t(i < 8 ? 3 : 6);
    avgLiteral16 = 8 * 16;
  }
  void setFrom(const uint8_t* lengths, const uint32_t* literalFreq) {
    auto price = [](uint8_t len, uint8_t unused) { return len ? len : unused; };
    for (int i = 0; i < kMainCodes; i++) main[i] = price(lengths[i], 13);
    for (int i = 0; i < kDistanceCodes; i++) dist[i] = price(lengths[kMainCodes + i], 10);
    for (int i = 0; i < kLowDistanceCodes; i++)
      low[i] = price(lengths[kMainCodes + kDistanceCodes + i], 6);
    for (int i = 0; i < kRepeatLengthCodes; i++)
      rep[i] = price(lengths[kMainCodes + kDistanceCodes + kLowDistanceCodes + i], 9);
    uint64_t total = 0, bits = 0;
    for (int i = 0; i < 256; i++) {
      total += literalFreq[i];
      bits += uint64_t(literalFreq[i]) * main[i];
    }
    avgLiteral16 = total ? uint32_t(bits * 16 / total) : 8 * 16;
    if (avgLiteral16 < 16) avgLiteral16 = 16;
  }
};

// Huffman code lengths limited to maxLength bits. Frequencies are halved
// until the tree fits, which costs next to nothing in practice.
void buildCodeLengths(const uint32_t* freq, int count, int maxLength, uint8_t* lengths) {
  std::memset(lengths, 0, size_t(count));
  std::vector<uint32_t> f(freq, freq + count);
  std::vector<int> used;
  for (int i = 0; i < count; i++)
    if (f[i]) used.push_back(i);
  if (used.empty()) return;
  if (used.size() == 1) {
    lengths[used[0]] = 1;
    return;
  }
  for (;;) {
    // Two-queue Huffman over the used symbols sorted by frequency.
    size_t n = used.size();
    std::vector<std::pair<uint64_t, int>> leaves;
    leaves.reserve(n);
    for (int s : used) leaves.push_back({f[size_t(s)], s});
    std::sort(leaves.begin(), leaves.end());
    std::vector<uint64_t> weight(2 * n);
    std::vector<int> parent(2 * n, -1);
    for (size_t i = 0; i < n; i++) weight[i] = leaves[i].first;
    size_t leaf = 0, inner = n, next = n;
    auto take = [&]() -> size_t {
      if (leaf < n && (inner >= next || weight[leaf] <= weight[inner])) return leaf++;
      return inner++;
    };
    while (next < 2 * n - 1) {
      size_t a = take();
      size_t b = take();
      weight[next] = weight[a] + weight[b];
      parent[a] = parent[b] = int(next);
      next++;
    }
    std::vector<int> depth(2 * n, 0);
    int maxDepth = 0;
    for (size_t i = 2 * n - 2; i-- > 0;) {
      depth[i] = depth[size_t(parent[i])] + 1;
      if (i < n) maxDepth = std::max(maxDepth, depth[i]);
    }
    if (maxDepth <= maxLength) {
      for (size_t i = 0; i < n; i++) lengths[leaves[i].second] = uint8_t(depth[i]);
      return;
    }
    for (int s : used) f[size_t(s)] = (f[size_t(s)] + 1) / 2;
  }
}

// Canonical codes in the order the decoder's tables expect: shorter codes
// first, and by symbol within one length.
void buildCodes(const uint8_t* lengths, int count, uint16_t* codes) {
  int lenCount[16] = {};
  for (int i = 0; i < count; i++) lenCount[lengths[i] & 15]++;
  lenCount[0] = 0;
  uint32_t next[16];
  uint32_t code = 0;
  for (int len = 1; len < 16; len++) {
    code = (code + uint32_t(lenCount[len - 1])) << 1;
    next[len] = code;
  }
  for (int i = 0; i < count; i++) {
    int len = lengths[i] & 15;
    codes[i] = len ? uint16_t(next[len]++) : 0;
  }
}

}  // namespace

class LzEncoderImpl {
 public:
  explicit LzEncoderImpl(int level) {
    if (level < kLzMinLevel) level = kLzMinLevel;
    if (level > kLzMaxLevel) level = kLzMaxLevel;
    p_ = kLevels[level];
    buildDistanceTables();
    buf_.assign(kBufferCap + 16, 0);
    prev_.assign(kBufferCap, -1);
    head_.assign(size_t(1) << p_.hashBits, -1);
    head3_.assign(65536, -1);
    head2_.assign(65536, -1);
    resetAll();
  }

  void beginFile(bool solid) {
    if (!solid) resetAll();
    records_.clear();
    boundaries_.clear();
    fileStart_ = true;
    tokens_.clear();
    segmentStart_ = 0;
    clearFreq(blockFreq_);
    clearFreq(segmentFreq_);
  }

  void write(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    while (size > 0) {
      if (end_ == kBufferCap) slide();
      size_t room = kBufferCap - end_;
      size_t n = std::min(room, size);
      std::memcpy(buf_.data() + end_, data, n);
      end_ += n;
      written_ += n;
      data += n;
      size -= n;
      if (end_ - pos_ > kParseAhead) parse(end_ - kParseAhead);
      writer_.takeBytes(out);
    }
  }

  void addFilterRecord(std::vector<uint8_t> record) {
    boundaries_.push_back({written_, uint32_t(records_.size())});
    records_.push_back(std::move(record));
  }

  void finishFile(std::vector<uint8_t>& out) {
    parse(end_);
    commitDueFilters();
    // The last segment joins the open block unless it is better on its own.
    if (segmentStart_ > 0 && segmentStart_ < tokens_.size() && splitPays()) emitBlocksBefore(segmentStart_);
    emitBlock(tokens_.data(), tokens_.size(), true);
    tokens_.clear();
    segmentStart_ = 0;
    writer_.alignToByte();
    writer_.takeBytes(out);
  }

 private:
  struct Freq {
    uint32_t main[kMainCodes];
    uint32_t dist[kDistanceCodes];
    uint32_t rep[kRepeatLengthCodes];
  };
  struct Match {
    uint32_t length;
    uint32_t distance;
  };
  struct Node {
    uint32_t price;
    uint32_t length;    // 0: reached by a literal
    uint32_t distance;
    uint32_t from;
    RepState state;
  };

  static void clearFreq(Freq& f) { std::memset(&f, 0, sizeof f); }

  void resetAll() {
    pos_ = end_ = hashPos_ = 0;
    written_ = 0;
    std::fill(head_.begin(), head_.end(), -1);
    std::fill(head3_.begin(), head3_.end(), -1);
    std::fill(head2_.begin(), head2_.end(), -1);
    std::memset(&state_, 0, sizeof state_);
    std::memset(prevLengths_, 0, sizeof prevLengths_);
    std::memset(curLengths_, 0, sizeof curLengths_);
    decoderHasTables_ = false;
    lastLowDistance_ = 0;
    lowDistanceRepeats_ = 0;
    prices_.setDefaults();
  }

  // Keeps the last kHistory bytes before the parse position and drops the rest.
  void slide() {
    size_t shift = pos_ > kHistory ? pos_ - kHistory : 0;
    if (shift == 0) return;
    std::memmove(buf_.data(), buf_.data() + shift, end_ - shift);
    std::memmove(prev_.data(), prev_.data() + shift, (end_ - shift) * sizeof(int32_t));
    const int32_t s = int32_t(shift);
    auto fix = [s](int32_t& v) { v = v >= s ? v - s : -1; };
    for (size_t i = 0; i < end_ - shift; i++) fix(prev_[i]);
    for (auto& v : head_) fix(v);
    for (auto& v : head3_) fix(v);
    for (auto& v : head2_) fix(v);
    pos_ -= shift;
    end_ -= shift;
    hashPos_ -= shift;
  }

  // ---- match finding ----------------------------------------------------

  uint32_t hash4(size_t p) const {
    uint32_t v;
    std::memcpy(&v, buf_.data() + p, 4);
    return (v * 0x9E3779B1u) >> (32 - p_.hashBits);
  }
  uint32_t hash3(size_t p) const {
    const uint8_t* b = buf_.data() + p;
    uint32_t v = (uint32_t(b[0]) << 16) | (uint32_t(b[1]) << 8) | b[2];
    return (v * 0x9E3779B1u) >> 16;
  }
  uint32_t hash2(size_t p) const { return (uint32_t(buf_[p]) << 8) | buf_[p + 1]; }

  // The chains link positions with the same four bytes: every match that a
  // far distance can carry is at least that long. Three-byte matches only
  // pay near by, so the latest position of each three bytes is enough.
  void insert(size_t p) {
    if (p + 3 < end_) {
      uint32_t h = hash4(p);
      prev_[p] = head_[h];
      head_[h] = int32_t(p);
    } else {
      prev_[p] = -1;
    }
    if (p + 2 < end_) head3_[hash3(p)] = int32_t(p);
    if (p + 1 < end_) head2_[hash2(p)] = int32_t(p);
  }
  void insertUpTo(size_t q) {
    while (hashPos_ < q) insert(hashPos_++);
  }

  uint32_t matchLength(size_t a, size_t b, uint32_t limit) const {
    const uint8_t* x = buf_.data() + a;
    const uint8_t* y = buf_.data() + b;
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

  // ---- filter records ------------------------------------------------------

  // The buffer position of the next filter block's start, or end_.
  size_t nextBoundary() const {
    if (boundaries_.empty()) return end_;
    uint64_t bufferStart = written_ - end_;
    return size_t(boundaries_.front().at - bufferStart);
  }
  // The longest match that may start at p: up to the buffered end and never
  // across the start of a filter block.
  uint32_t limitAt(size_t p) const {
    size_t stop = end_;
    const uint64_t bufferStart = written_ - end_;
    for (const Boundary& b : boundaries_) {
      size_t at = size_t(b.at - bufferStart);
      if (at > p) {
        stop = std::min(stop, at);
        break;
      }
    }
    return uint32_t(std::min<size_t>(stop - p, kMaxMatch));
  }
  // Commits the records whose blocks start at the parse position.
  void commitDueFilters() {
    while (!boundaries_.empty() && nextBoundary() <= pos_) {
      Token t{boundaries_.front().record, 0, 257, FormFilter, 0};
      tokens_.push_back(t);
      segmentFreq_.main[257]++;
      boundaries_.pop_front();
    }
  }

  // Matches at p, longest last, each longer than the one before; also the
  // nearest 2-byte repeat within short reach. Inserts p into the chains.
  int findMatches(size_t p, Match* out, Match* shortMatch) {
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
    int32_t cand = limit >= 4 ? head_[hash4(p)] : -1;
    insertUpTo(p + 1);
    uint32_t best = 2;
    if (c3 >= 0 && p - size_t(c3) < 0x2000) {
      uint32_t len = matchLength(size_t(c3), p, limit);
      if (len >= 3) {
        out[n++] = {len, uint32_t(p - size_t(c3))};
        best = len;
        if (len >= uint32_t(p_.niceLength) || len == limit) return n;
      }
    }
    int depth = p_.chainDepth;
    const uint8_t* cur = buf_.data() + p;
    while (cand >= 0 && depth-- > 0) {
      size_t c = size_t(cand);
      uint32_t distance = uint32_t(p - c);
      if (distance > kWindow || distance == 0) break;
      const uint8_t* old = buf_.data() + c;
      if (old[best] == cur[best] && old[0] == cur[0] && old[1] == cur[1]) {
        uint32_t len = matchLength(c, p, limit);
        if (len > best && len >= minNormalLength(distance)) {
          out[n++] = {len, distance};
          best = len;
          if (len >= uint32_t(p_.niceLength) || len == limit) break;
        }
      }
      cand = prev_[c];
    }
    return n;
  }

  // ---- prices and forms ---------------------------------------------------

  // The cheapest way to code a match of this length and distance from state
  // s; FormNone when no code can carry it.
  Form chooseForm(const RepState& s, uint32_t length, uint32_t distance, uint32_t* price,
                  int* repIndex) const {
    uint32_t best = kInfinity;
    Form form = FormNone;
    if (s.lastLength != 0 && distance == s.lastDistance && length == s.lastLength) {
      best = prices_.main[258];
      form = FormLast;
    }
    if (length >= 2 && length <= 257) {
      for (int k = 0; k < 4; k++) {
        if (s.rep[k] != distance) continue;
        uint32_t v = length - 2;
        int slot = kLengthSlots.slot[v];
        uint32_t pr = prices_.main[259 + k] + prices_.rep[slot] + lengthBits[slot];
        if (pr < best) {
          best = pr;
          form = FormRep;
          *repIndex = k;
        }
        break;
      }
    }
    if (length == 2 && distance <= 256) {
      int k = shortSlot(distance - 1);
      uint32_t pr = prices_.main[263 + k] + shortDistanceBits[k];
      if (pr < best) {
        best = pr;
        form = FormShort;
      }
    }
    uint32_t bonus = lengthBonus(distance);
    if (length >= 3 + bonus && length - bonus <= 258 && distance <= kWindow) {
      uint32_t v = length - bonus - 3;
      int slot = kLengthSlots.slot[v];
      uint32_t d0 = distance - 1;
      int ds = distanceSlot(d0);
      int bits = distanceBits[ds];
      uint32_t pr = prices_.main[271 + slot] + lengthBits[slot] + prices_.dist[ds];
      if (ds < 10) {
        pr += uint32_t(bits);
      } else {
        pr += uint32_t(bits > 4 ? bits - 4 : 0) + prices_.low[(d0 - distanceBase[ds]) & 15];
      }
      if (pr < best) {
        best = pr;
        form = FormNormal;
      }
    }
    *price = best;
    return form;
  }

  // The distance part of a length-and-distance code.
  uint32_t distancePrice(uint32_t distance) const {
    uint32_t d0 = distance - 1;
    int ds = distanceSlot(d0);
    int bits = distanceBits[ds];
    uint32_t pr = prices_.dist[ds];
    if (ds < 10) return pr + uint32_t(bits);
    return pr + uint32_t(bits > 4 ? bits - 4 : 0) + prices_.low[(d0 - distanceBase[ds]) & 15];
  }

  static void applyForm(RepState& s, Form form, int repIndex, uint32_t length, uint32_t distance) {
    switch (form) {
      case FormLast:
        break;
      case FormRep:
        for (int i = repIndex; i > 0; i--) s.rep[i] = s.rep[i - 1];
        s.rep[0] = distance;
        s.lastDistance = distance;
        s.lastLength = length;
        break;
      case FormShort:
      case FormNormal:
        s.rep[3] = s.rep[2];
        s.rep[2] = s.rep[1];
        s.rep[1] = s.rep[0];
        s.rep[0] = distance;
        s.lastDistance = distance;
        s.lastLength = length;
        break;
      default:
        break;
    }
  }

  // ---- committing tokens --------------------------------------------------

  void commitLiteral(uint8_t byte) {
    Token t{byte, 0, byte, FormLiteral, 0};
    tokens_.push_back(t);
    segmentFreq_.main[byte]++;
  }

  void commitMatch(size_t p, uint32_t length, uint32_t distance) {
    uint32_t price;
    int k = 0;
    Form form = chooseForm(state_, length, distance, &price, &k);
    if (form == FormNone) {  // never chosen by the parsers; stay correct anyway
      for (uint32_t i = 0; i < length; i++) commitLiteral(buf_[p + i]);
      return;
    }
    Token t{length, distance, 0, uint8_t(form), 0};
    switch (form) {
      case FormLast:
        t.symbol = 258;
        break;
      case FormRep: {
        t.symbol = uint16_t(259 + k);
        segmentFreq_.rep[kLengthSlots.slot[length - 2]]++;
        break;
      }
      case FormShort:
        t.symbol = uint16_t(263 + shortSlot(distance - 1));
        break;
      default: {
        uint32_t v = length - lengthBonus(distance) - 3;
        t.symbol = uint16_t(271 + kLengthSlots.slot[v]);
        segmentFreq_.dist[distanceSlot(distance - 1)]++;
        break;
      }
    }
    segmentFreq_.main[t.symbol]++;
    tokens_.push_back(t);
    applyForm(state_, form, k, length, distance);
  }

  // Called after each parse step: closes a segment when it is full and
  // decides whether the open block takes it or a new block starts.
  void afterCommit() {
    if (tokens_.size() - segmentStart_ < kSegmentTokens) return;
    if (segmentStart_ > 0 && (splitPays() || segmentStart_ >= kMaxBlockTokens)) {
      emitBlocksBefore(segmentStart_);
    } else {
      addFreq(blockFreq_, segmentFreq_);
    }
    clearFreq(segmentFreq_);
    segmentStart_ = tokens_.size();
  }

  static void addFreq(Freq& a, const Freq& b) {
    for (int i = 0; i < kMainCodes; i++) a.main[i] += b.main[i];
    for (int i = 0; i < kDistanceCodes; i++) a.dist[i] += b.dist[i];
    for (int i = 0; i < kRepeatLengthCodes; i++) a.rep[i] += b.rep[i];
  }
  static double entropyBits(const uint32_t* f, int n) {
    double total = 0;
    for (int i = 0; i < n; i++) total += f[i];
    if (total == 0) return 0;
    double bits = 0;
    for (int i = 0; i < n; i++)
      if (f[i]) bits += f[i] * std::log2(total / f[i]);
    return bits;
  }
  static double cost(const Freq& f) {
    return entropyBits(f.main, kMainCodes) + entropyBits(f.dist, kDistanceCodes) +
           entropyBits(f.rep, kRepeatLengthCodes);
  }
  bool splitPays() const {
    Freq merged = blockFreq_;
    addFreq(merged, segmentFreq_);
    const double tableBits = 800;
    return cost(blockFreq_) + cost(segmentFreq_) + tableBits < cost(merged);
  }

  // Emits tokens [0, count) as a block that is followed by another one, and
  // makes the rest the open block.
  void emitBlocksBefore(size_t count) {
    emitBlock(tokens_.data(), count, false);
    tokens_.erase(tokens_.begin(), tokens_.begin() + ptrdiff_t(count));
    blockFreq_ = segmentFreq_;
    clearFreq(segmentFreq_);
    segmentStart_ = tokens_.size();
  }

  // ---- parsing --------------------------------------------------------------

  struct Candidate {
    uint32_t length = 0;
    uint32_t distance = 0;
    int32_t gain = 0;  // 1/16 bit saved against literals
  };

  Candidate bestAt(size_t p) {
    Match matches[kMaxMatch];
    Match shortMatch;
    int n = findMatches(p, matches, &shortMatch);
    Candidate best;
    uint32_t limit = limitAt(p);
    auto consider = [&](uint32_t len, uint32_t dist) {
      uint32_t price;
      int k = 0;
      if (chooseForm(state_, len, dist, &price, &k) == FormNone) return;
      int32_t gain = int32_t(len * prices_.avgLiteral16) - int32_t(price * 16);
      if (gain > best.gain || (gain == best.gain && len > best.length)) {
        best.length = len;
        best.distance = dist;
        best.gain = gain;
      }
    };
    for (int k = 0; k < 4; k++) {
      uint32_t d = state_.rep[k];
      if (d == 0 || d > p || limit < 2) continue;
      uint32_t len = matchLength(p - d, p, limit);
      if (len >= 2) consider(len, d);
    }
    if (n > 0) {
      consider(matches[n - 1].length, matches[n - 1].distance);
      if (n > 1) consider(matches[n - 2].length, matches[n - 2].distance);
    }
    if (shortMatch.length) consider(2, shortMatch.distance);
    return best;
  }

  void parse(size_t limit) {
    if (p_.parser == Optimal) {
      while (pos_ < limit) parseOptimalChunk(limit);
      return;
    }
    while (pos_ < limit) {
      commitDueFilters();
      Candidate c = bestAt(pos_);
      if (c.length == 0) {
        commitLiteral(buf_[pos_]);
        pos_++;
        afterCommit();
        continue;
      }
      if (p_.parser == Lazy) {
        while (c.length < uint32_t(p_.niceLength) && pos_ + 1 < end_) {
          Candidate next = bestAt(pos_ + 1);
          if (next.gain <= c.gain) break;
          commitLiteral(buf_[pos_]);
          pos_++;
          commitDueFilters();
          c = next;
        }
      }
      commitMatch(pos_, c.length, c.distance);
      pos_ += c.length;
      insertUpTo(pos_);
      afterCommit();
    }
  }

  void relax(uint32_t to, uint32_t price, const Node& from, uint32_t fromIndex, uint32_t length,
             uint32_t distance, Form form, int repIndex) {
    Node& n = nodes_[to];
    if (price >= n.price) return;
    n.price = price;
    n.length = length;
    n.distance = distance;
    n.from = fromIndex;
    n.state = from.state;
    applyForm(n.state, form, repIndex, length, distance);
  }

  void parseOptimalChunk(size_t limit) {
    commitDueFilters();
    const size_t p0 = pos_;
    size_t stop = nextBoundary();
    if (stop > p0 && stop < limit) limit = stop;
    const uint32_t count = uint32_t(std::min<size_t>(limit - p0, kChunk));
    nodes_.resize(count + kMaxMatch + 1);
    for (auto& nd : nodes_) nd.price = kInfinity;
    nodes_[0].price = 0;
    nodes_[0].state = state_;
    nodes_[0].length = 0;
    Match matches[kMaxMatch];
    Match shortMatch;
    uint32_t end = count;
    uint32_t forcedLength = 0, forcedDistance = 0;
    for (uint32_t i = 0; i < count; i++) {
      const size_t p = p0 + i;
      int n = findMatches(p, matches, &shortMatch);
      const Node cur = nodes_[i];
      if (cur.price == kInfinity) continue;
      const uint32_t limitLen = limitAt(p);
      // A long match is taken as it is: searching inside it gains nothing.
      if (n > 0 && matches[n - 1].length >= uint32_t(p_.niceLength)) {
        end = i;
        forcedLength = matches[n - 1].length;
        forcedDistance = matches[n - 1].distance;
        break;
      }
      relax(i + 1, cur.price + prices_.main[buf_[p]], cur, i, 0, 0, FormLiteral, 0);
      uint32_t price;
      int k = 0;
      for (int r = 0; r < 4; r++) {
        uint32_t d = cur.state.rep[r];
        if (d == 0 || d > p || limitLen < 2) continue;
        bool seen = false;
        for (int q = 0; q < r; q++) seen |= cur.state.rep[q] == d;
        if (seen) continue;
        uint32_t len = matchLength(p - d, p, limitLen);
        if (len >= uint32_t(p_.niceLength)) {
          end = i;
          forcedLength = len;
          forcedDistance = d;
          break;
        }
        for (uint32_t l = 2; l <= len; l++) {
          Form f = chooseForm(cur.state, l, d, &price, &k);
          if (f != FormNone) relax(i + l, cur.price + price, cur, i, l, d, f, k);
        }
      }
      if (forcedLength) break;
      uint32_t from = 3;
      for (int m = 0; m < n; m++) {
        uint32_t d = matches[m].distance;
        const uint32_t* rep = cur.state.rep;
        // A recent distance was priced in full by the loop above.
        if (d != rep[0] && d != rep[1] && d != rep[2] && d != rep[3]) {
          const uint32_t bonus = lengthBonus(d);
          const uint32_t base = cur.price + distancePrice(d);
          for (uint32_t l = std::max(from, 3 + bonus); l <= matches[m].length; l++) {
            int slot = kLengthSlots.slot[l - bonus - 3];
            relax(i + l, base + prices_.main[271 + slot] + lengthBits[slot], cur, i, l, d,
                  FormNormal, 0);
          }
        }
        from = matches[m].length + 1;
      }
      if (shortMatch.length) {
        Form f = chooseForm(cur.state, 2, shortMatch.distance, &price, &k);
        if (f != FormNone) relax(i + 2, cur.price + price, cur, i, 2, shortMatch.distance, f, k);
      }
    }
    // Walk back from the end and commit the path in order.
    path_.clear();
    for (uint32_t j = end; j > 0; j = nodes_[j].from) path_.push_back(j);
    for (size_t q = path_.size(); q-- > 0;) {
      const Node& nd = nodes_[path_[q]];
      size_t at = p0 + nodes_[path_[q]].from;
      if (nd.length == 0) {
        commitLiteral(buf_[at]);
      } else {
        commitMatch(at, nd.length, nd.distance);
      }
      afterCommit();
    }
    pos_ = p0 + end;
    if (forcedLength) {
      commitMatch(pos_, forcedLength, forcedDistance);
      pos_ += forcedLength;
      afterCommit();
    }
    insertUpTo(pos_);
  }

  // ---- block output ---------------------------------------------------------

  // Decides how the low four bits of far distances are sent: a repeat code
  // pays when the next sixteen far matches share the last low value.
  void planLowDistances(Token* t, size_t n, int32_t lastLow, int32_t repeats, uint32_t* lowFreq,
                        int32_t* endLast, int32_t* endRepeats) {
    std::vector<size_t> far;
    for (size_t i = 0; i < n; i++)
      if (t[i].form == FormNormal && distanceSlot(t[i].distance - 1) >= 10) far.push_back(i);
    for (size_t j = 0; j < far.size(); j++) {
      Token& tk = t[far[j]];
      uint32_t d0 = tk.distance - 1;
      int32_t low = int32_t((d0 - distanceBase[distanceSlot(d0)]) & 15);
      if (repeats > 0) {
        repeats--;
        tk.lowMode = 2;
        continue;
      }
      bool run = j + 16 <= far.size();
      for (size_t q = j; run && q < j + 16; q++) {
        uint32_t e0 = t[far[q]].distance - 1;
        run = int32_t((e0 - distanceBase[distanceSlot(e0)]) & 15) == lastLow;
      }
      if (run) {
        tk.lowMode = 1;
        repeats = 15;
        lowFreq[16]++;
      } else {
        tk.lowMode = 0;
        lowFreq[low]++;
        lastLow = low;
      }
    }
    *endLast = lastLow;
    *endRepeats = repeats;
  }

  uint64_t tokenBits(const Token* t, size_t n, const uint8_t* lens) const {
    const uint8_t* mainL = lens;
    const uint8_t* distL = lens + kMainCodes;
    const uint8_t* lowL = distL + kDistanceCodes;
    const uint8_t* repL = lowL + kLowDistanceCodes;
    uint64_t bits = 0;
    for (size_t i = 0; i < n; i++) {
      const Token& tk = t[i];
      bits += mainL[tk.symbol];
      if (tk.form == FormFilter) {
        bits += 8 * uint64_t(records_[tk.length].size());
      } else if (tk.form == FormRep) {
        int s = kLengthSlots.slot[tk.length - 2];
        bits += repL[s] + lengthBits[s];
      } else if (tk.form == FormShort) {
        bits += shortDistanceBits[tk.symbol - 263];
      } else if (tk.form == FormNormal) {
        bits += lengthBits[tk.symbol - 271];
        uint32_t d0 = tk.distance - 1;
        int ds = distanceSlot(d0);
        int b = distanceBits[ds];
        bits += distL[ds];
        if (ds < 10) {
          bits += uint32_t(b);
        } else {
          bits += uint32_t(b > 4 ? b - 4 : 0);
          if (tk.lowMode == 0) bits += lowL[(d0 - distanceBase[ds]) & 15];
          if (tk.lowMode == 1) bits += lowL[16];
        }
      }
    }
    return bits;
  }

  static bool covers(const uint8_t* lens, const uint32_t* freq, int n) {
    for (int i = 0; i < n; i++)
      if (freq[i] && !lens[i]) return false;
    return true;
  }

  // The bit-length code symbols for lengths against base (differences).
  struct LengthCode {
    std::vector<uint8_t> symbols;
    std::vector<uint8_t> extra;
    uint8_t codeLengths[kBitLengthCodes];
    uint16_t codes[kBitLengthCodes];
    uint64_t bits;
  };

  static void planLengths(const uint8_t* lens, const uint8_t* base, LengthCode& lc) {
    lc.symbols.clear();
    lc.extra.clear();
    for (int i = 0; i < kTableLengths;) {
      if (i > 0 && lens[i] == lens[i - 1]) {
        int r = 0;
        while (i + r < kTableLengths && lens[i + r] == lens[i - 1] && r < 138) r++;
        if (r >= 3) {
          if (r <= 10) {
            lc.symbols.push_back(16);
            lc.extra.push_back(uint8_t(r - 3));
          } else {
            lc.symbols.push_back(17);
            lc.extra.push_back(uint8_t(r - 11));
          }
          i += r;
          continue;
        }
      }
      if (lens[i] == 0) {
        int r = 0;
        while (i + r < kTableLengths && lens[i + r] == 0 && r < 138) r++;
        if (r >= 3) {
          if (r <= 10) {
            lc.symbols.push_back(18);
            lc.extra.push_back(uint8_t(r - 3));
          } else {
            lc.symbols.push_back(19);
            lc.extra.push_back(uint8_t(r - 11));
          }
          i += r;
          continue;
        }
      }
      lc.symbols.push_back(uint8_t((lens[i] - base[i]) & 15));
      lc.extra.push_back(0);
      i++;
    }
    uint32_t freq[kBitLengthCodes] = {};
    for (uint8_t s : lc.symbols) freq[s]++;
    buildCodeLengths(freq, kBitLengthCodes, kMaxCodeLength, lc.codeLengths);
    buildCodes(lc.codeLengths, kBitLengthCodes, lc.codes);
    uint64_t bits = 2;
    for (int i = 0; i < kBitLengthCodes;) {
      if (lc.codeLengths[i] == 0) {
        int r = 0;
        while (i + r < kBitLengthCodes && lc.codeLengths[i + r] == 0 && r < 17) r++;
        if (r >= 3) {
          bits += 8;
          i += r;
          continue;
        }
      }
      bits += lc.codeLengths[i] == 15 ? 8 : 4;
      i++;
    }
    for (size_t i = 0; i < lc.symbols.size(); i++) {
      uint8_t s = lc.symbols[i];
      bits += lc.codeLengths[s];
      if (s == 16 || s == 18) bits += 3;
      if (s == 17 || s == 19) bits += 7;
    }
    lc.bits = bits;
  }

  void writeLengths(const LengthCode& lc, bool keep) {
    writer_.alignToByte();
    writer_.put(keep ? 1 : 0, 2);  // LZ block; keep flag
    for (int i = 0; i < kBitLengthCodes;) {
      if (lc.codeLengths[i] == 0) {
        int r = 0;
        while (i + r < kBitLengthCodes && lc.codeLengths[i + r] == 0 && r < 17) r++;
        if (r >= 3) {
          writer_.put(15, 4);
          writer_.put(uint32_t(r - 2), 4);
          i += r;
          continue;
        }
      }
      if (lc.codeLengths[i] == 15) {
        writer_.put(15, 4);
        writer_.put(0, 4);
      } else {
        writer_.put(lc.codeLengths[i], 4);
      }
      i++;
    }
    for (size_t i = 0; i < lc.symbols.size(); i++) {
      uint8_t s = lc.symbols[i];
      writer_.put(lc.codes[s], lc.codeLengths[s]);
      if (s == 16 || s == 18) writer_.put(lc.extra[i], 3);
      if (s == 17 || s == 19) writer_.put(lc.extra[i], 7);
    }
  }

  void emitBlock(Token* t, size_t n, bool endOfFile) {
    Freq f;
    clearFreq(f);
    for (size_t i = 0; i < n; i++) {
      f.main[t[i].symbol]++;
      if (t[i].form == FormRep) f.rep[kLengthSlots.slot[t[i].length - 2]]++;
      if (t[i].form == FormNormal) f.dist[distanceSlot(t[i].distance - 1)]++;
    }
    f.main[256]++;

    // Option 1: the tables the decoder already holds (only at the start of a
    // solid file, before anything else of it was sent).
    bool mayReuse = fileStart_ && decoderHasTables_;
    std::vector<Token> reuseTokens;
    uint64_t reuseBits = ~uint64_t(0);
    int32_t reuseLast = 0, reuseRepeats = 0;
    if (mayReuse && covers(curLengths_, f.main, kMainCodes) &&
        covers(curLengths_ + kMainCodes, f.dist, kDistanceCodes) &&
        covers(curLengths_ + kMainCodes + kDistanceCodes + kLowDistanceCodes, f.rep,
               kRepeatLengthCodes)) {
      reuseTokens.assign(t, t + n);
      uint32_t lowFreq[kLowDistanceCodes] = {};
      planLowDistances(reuseTokens.data(), n, lastLowDistance_, lowDistanceRepeats_, lowFreq,
                       &reuseLast, &reuseRepeats);
      if (covers(curLengths_ + kMainCodes + kDistanceCodes, lowFreq, kLowDistanceCodes))
        reuseBits = tokenBits(reuseTokens.data(), n, curLengths_) + curLengths_[256];
    }

    // Option 2: new tables, sent whole or as differences.
    uint32_t lowFreq[kLowDistanceCodes] = {};
    int32_t newLast = 0, newRepeats = 0;
    planLowDistances(t, n, 0, 0, lowFreq, &newLast, &newRepeats);
    uint8_t lens[kTableLengths];
    buildCodeLengths(f.main, kMainCodes, kMaxCodeLength, lens);
    buildCodeLengths(f.dist, kDistanceCodes, kMaxCodeLength, lens + kMainCodes);
    buildCodeLengths(lowFreq, kLowDistanceCodes, kMaxCodeLength, lens + kMainCodes + kDistanceCodes);
    buildCodeLengths(f.rep, kRepeatLengthCodes, kMaxCodeLength,
                     lens + kMainCodes + kDistanceCodes + kLowDistanceCodes);
    static const uint8_t zeros[kTableLengths] = {};
    LengthCode whole, delta;
    planLengths(lens, zeros, whole);
    planLengths(lens, prevLengths_, delta);
    bool keep = delta.bits < whole.bits;
    const LengthCode& lc = keep ? delta : whole;
    uint64_t newBits = tokenBits(t, n, lens) + lens[256] + lc.bits + 8;
    if (mayReuse) newBits += curLengths_[256] + 1;

    if (reuseBits <= newBits) {
      std::copy(reuseTokens.begin(), reuseTokens.end(), t);
      lastLowDistance_ = reuseLast;
      lowDistanceRepeats_ = reuseRepeats;
    } else {
      if (mayReuse) {
        // End the (empty) block of the kept tables and announce new ones.
        putMain(256);
        writer_.put(1, 1);
      }
      writeLengths(lc, keep);
      std::memcpy(prevLengths_, lens, sizeof lens);
      std::memcpy(curLengths_, lens, sizeof lens);
      decoderHasTables_ = true;
      lastLowDistance_ = newLast;
      lowDistanceRepeats_ = newRepeats;
    }
    buildCodes(curLengths_, kMainCodes, mainCodes_);
    buildCodes(curLengths_ + kMainCodes, kDistanceCodes, distCodes_);
    buildCodes(curLengths_ + kMainCodes + kDistanceCodes, kLowDistanceCodes, lowCodes_);
    buildCodes(curLengths_ + kMainCodes + kDistanceCodes + kLowDistanceCodes, kRepeatLengthCodes,
               repCodes_);
    writeTokens(t, n);
    putMain(256);
    if (endOfFile) {
      writer_.put(0, 2);  // end of file; the next solid file keeps these tables
    } else {
      writer_.put(1, 1);  // a new table follows
    }
    fileStart_ = false;
    prices_.setFrom(curLengths_, f.main);
  }

  void putMain(int symbol) { writer_.put(mainCodes_[symbol], curLengths_[symbol]); }

  void writeTokens(const Token* t, size_t n) {
    const uint8_t* distL = curLengths_ + kMainCodes;
    const uint8_t* lowL = distL + kDistanceCodes;
    const uint8_t* repL = lowL + kLowDistanceCodes;
    for (size_t i = 0; i < n; i++) {
      const Token& tk = t[i];
      putMain(tk.symbol);
      switch (tk.form) {
        case FormRep: {
          uint32_t v = tk.length - 2;
          int s = kLengthSlots.slot[v];
          writer_.put(repCodes_[s], repL[s]);
          writer_.put(v - lengthBase[s], lengthBits[s]);
          break;
        }
        case FormShort: {
          int k = tk.symbol - 263;
          writer_.put(tk.distance - 1 - shortDistanceBase[k], shortDistanceBits[k]);
          break;
        }
        case FormNormal: {
          int s = tk.symbol - 271;
          uint32_t v = tk.length - lengthBonus(tk.distance) - 3;
          writer_.put(v - lengthBase[s], lengthBits[s]);
          uint32_t d0 = tk.distance - 1;
          int ds = distanceSlot(d0);
          int b = distanceBits[ds];
          uint32_t extra = d0 - distanceBase[ds];
          writer_.put(distCodes_[ds], distL[ds]);
          if (ds < 10) {
            writer_.put(extra, b);
          } else {
            if (b > 4) writer_.put(extra >> 4, b - 4);
            if (tk.lowMode == 0) writer_.put(lowCodes_[extra & 15], lowL[extra & 15]);
            if (tk.lowMode == 1) writer_.put(lowCodes_[16], lowL[16]);
          }
          break;
        }
        case FormFilter:
          for (uint8_t b : records_[tk.length]) writer_.put(b, 8);
          break;
        default:
          break;
      }
    }
  }

  struct Boundary {
    uint64_t at;  // input offset (since the last reset) of the block's start
    uint32_t record;
  };

  LevelParams p_;
  uint64_t written_ = 0;
  std::deque<Boundary> boundaries_;
  std::vector<std::vector<uint8_t>> records_;
  std::vector<uint8_t> buf_;
  std::vector<int32_t> prev_;
  std::vector<int32_t> head_;
  std::vector<int32_t> head3_;
  std::vector<int32_t> head2_;
  size_t pos_ = 0, end_ = 0, hashPos_ = 0;

  RepState state_;
  std::vector<Token> tokens_;
  size_t segmentStart_ = 0;
  Freq blockFreq_, segmentFreq_;
  std::vector<Node> nodes_;
  std::vector<uint32_t> path_;

  BitWriter writer_;
  Prices prices_;
  uint8_t prevLengths_[kTableLengths];
  uint8_t curLengths_[kTableLengths];
  uint16_t mainCodes_[kMainCodes];
  uint16_t distCodes_[kDistanceCodes];
  uint16_t lowCodes_[kLowDistanceCodes];
  uint16_t repCodes_[kRepeatLengthCodes];
  bool decoderHasTables_ = false;
  bool fileStart_ = true;
  int32_t lastLowDistance_ = 0;
  int32_t lowDistanceRepeats_ = 0;
};

LzEncoder::LzEncoder(int level) : impl_(new LzEncoderImpl(level)) {}
LzEncoder::~LzEncoder() = default;
void LzEncoder::beginFile(bool solid) { impl_->beginFile(solid); }
void LzEncoder::addFilterRecord(std::vector<uint8_t> record) {
  impl_->addFilterRecord(std::move(record));
}
void LzEncoder::write(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  impl_->write(data, size, out);
}
void LzEncoder::finishFile(std::vector<uint8_t>& out) { impl_->finishFile(out); }

std::vector<uint8_t> LzEncoder::encodeFile(const uint8_t* data, size_t size, bool solid) {
  std::vector<uint8_t> out;
  beginFile(solid);
  write(data, size, out);
  finishFile(out);
  return out;
}
