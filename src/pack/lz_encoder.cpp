/*
 * Drives LZ compression of a file. Bytes go into the match finder and are parsed into tokens,
 * which gather into segments; entropy estimates over the segments' symbol counts decide where one
 * block ends and the next begins, and BlockWriter codes each block. Filter records and
 * match-penalty changes are queued as boundaries at file offsets. They enter the token stream when
 * the parse reaches them, and the finder stops at the next boundary. Each file takes beginFile,
 * any number of writes, then finishFile; addHistory feeds bytes that matches may refer to without
 * coding them.
 */
#include "pack/lz_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pack/lz_encoder_impl.h"

using namespace lzenc;

namespace lzenc {

const LevelParams kLevels[6] = {
    {20, 48, Lazy, 14},        // kLzTrialLevel: level 2's search over a table the size of a sample
    {6, 24, Greedy, 16},       // 1: fastest
    {20, 48, Lazy, 17},        // 2
    {8, 40, Optimal, 18},      // 3: default
    {32, 128, Optimal, 18},    // 4
    {64, kMaxMatch, Optimal, 17},  // 5: best
};

}  // namespace lzenc

namespace {

int clampLevel(int level) {
  // The trial level skips the clamp. Any other level outside the minimum and maximum is pulled to
  // the nearer end, keeping the kLevels index in range.
  if (level == kLzTrialLevel) return level;
  if (level < kLzMinLevel) return kLzMinLevel;
  if (level > kLzMaxLevel) return kLzMaxLevel;
  return level;
}

void clearFreq(Freq& f) { std::memset(&f, 0, sizeof f); }

void addFreq(Freq& a, const Freq& b) {
  for (int i = 0; i < kMainCodes; i++) a.main[i] += b.main[i];
  for (int i = 0; i < kDistanceCodes; i++) a.dist[i] += b.dist[i];
  for (int i = 0; i < kRepeatLengthCodes; i++) a.rep[i] += b.rep[i];
}

// Ideal coded size in bits: each count times log2(total / count). Example: counts 1, 1, 2 give 2 +
// 2 + 2 = 6 bits.
double entropyBits(const uint32_t* f, int n) {
  double total = 0;
  for (int i = 0; i < n; i++) total += f[i];
  if (total == 0) return 0;
  double bits = 0;
  for (int i = 0; i < n; i++)
    if (f[i]) bits += f[i] * std::log2(total / f[i]);
  return bits;
}

// The low-distance table is left out of this estimate.
double cost(const Freq& f) {
  return entropyBits(f.main, kMainCodes) + entropyBits(f.dist, kDistanceCodes) +
         entropyBits(f.rep, kRepeatLengthCodes);
}

}  // namespace

LzEncoderImpl::LzEncoderImpl(int level)
    : p_(kLevels[clampLevel(level)]), finder_(p_) {
  buildDistanceTables();
  // The block writer holds records_ by pointer, so FormFilter tokens read the list this object
  // fills.
  blocks_.setRecords(&records_);
  resetAll();
}

void LzEncoderImpl::beginFile(bool solid) {
  // A solid file keeps the finder's history, parse state, decoder tables and prices; any other
  // file starts all of them afresh.
  if (!solid) resetAll();
  boundaries_.clear();
  records_.clear();
  matchPenalty_ = penaltyWanted_ = 0;
  literals_ = matches_ = 0;
  updateStop();
  blocks_.beginFile(solid);
  tokens_.clear();
  segmentStart_ = 0;
  clearFreq(blockFreq_);
  clearFreq(segmentFreq_);
}

void LzEncoderImpl::write(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  while (size > 0) {
    size_t n = finder_.append(data, size);
    data += n;
    size -= n;
    updateStop();
    const size_t end = finder_.end();
    // Parsing stays kParseAhead bytes short of the input end, so each parse point has that much
    // lookahead; finishFile parses the rest.
    if (end - finder_.pos() > kParseAhead) parse(end - kParseAhead);
    blocks_.takeBytes(out);
  }
}

void LzEncoderImpl::addFilterRecord(std::vector<uint8_t> record) {
  // The record comes due at the file offset of the next byte to be appended, so it must be added
  // before the bytes it covers are written. It takes the penalty wanted at that point.
  boundaries_.push_back({finder_.offsetOf(finder_.end()), uint32_t(records_.size()), penaltyWanted_});
  records_.push_back(std::move(record));
  updateStop();
}

void LzEncoderImpl::setMatchPenalty(uint32_t bits) {
  if (bits == penaltyWanted_) return;
  penaltyWanted_ = bits;
  const uint64_t at = finder_.offsetOf(finder_.end());
  // A record at the same point takes the new penalty with it.
  if (!boundaries_.empty() && boundaries_.back().at == at) {
    boundaries_.back().penalty = bits;
    return;
  }
  // A kNoRecord boundary changes matchPenalty_ without adding a token.
  boundaries_.push_back({at, kNoRecord, bits});
  updateStop();
}

void LzEncoderImpl::updateStop() {
  if (boundaries_.empty()) {
    finder_.setStop(SIZE_MAX);
    return;
  }
  const uint64_t start = finder_.offsetOf(0);
  const uint64_t at = boundaries_.front().at;
  // The stop is the boundary's position within the finder window, or 0 if the window's start is
  // already past it.
  finder_.setStop(at > start ? size_t(at - start) : 0);
}

void LzEncoderImpl::commitDueFilters(size_t pos) {
  const uint64_t here = finder_.offsetOf(pos);
  bool changed = false;
  while (!boundaries_.empty() && boundaries_.front().at <= here) {
    const Boundary& b = boundaries_.front();
    if (b.record != kNoRecord) {
      // A FormFilter token keeps the record index in its length field, which tokenBits and
      // writeTokens use to find the record's bytes.
      tokens_.push_back(Token{b.record, 0, 257, FormFilter, 0});
      segmentFreq_.main[257]++;
    }
    matchPenalty_ = b.penalty;
    boundaries_.pop_front();
    changed = true;
  }
  if (changed) updateStop();
}

void LzEncoderImpl::finishFile(std::vector<uint8_t>& out) {
  parse(finder_.end());
  // Boundaries at the file's end come due only here.
  commitDueFilters(finder_.pos());
  // The last segment joins the open block unless it is better on its own.
  if (segmentStart_ > 0 && segmentStart_ < tokens_.size() && splitPays()) emitBlocksBefore(segmentStart_);
  blocks_.emitBlock(tokens_.data(), tokens_.size(), true, prices_);
  tokens_.clear();
  segmentStart_ = 0;
  blocks_.alignToByte();
  blocks_.takeBytes(out);
}

void LzEncoderImpl::handOver(std::vector<uint8_t>& out) {
  blocks_.handOver();
  blocks_.takeBytes(out);
}

void LzEncoderImpl::addHistory(const uint8_t* data, size_t size) {
  while (size > 0) {
    const size_t n = finder_.append(data, size);
    data += n;
    size -= n;
    const size_t end = finder_.end();
    // The last positions wait for the bytes after them to be hashed whole.
    if (end > 3) finder_.insertUpTo(end - 3);
    finder_.setPos(end);
  }
}

void LzEncoderImpl::resetAll() {
  finder_.reset();
  std::memset(&state_, 0, sizeof state_);
  blocks_.reset();
  prices_.setDefaults();
}

void LzEncoderImpl::commitMatch(size_t p, uint32_t length, uint32_t distance) {
  uint32_t price;
  int k = 0;
  Form form = prices_.chooseForm(state_, length, distance, &price, &k);
  if (form == FormNone) {  // never chosen by the parsers; stay correct anyway
    for (uint32_t i = 0; i < length; i++) commitLiteral(finder_.at(p + i));
    return;
  }
  // Symbols by form: 258 for FormLast, 259 + k for FormRep, 263 + slot for FormShort, and 271 +
  // length slot otherwise. Only repeat and normal forms add to the repeat-length and distance
  // counts, matching the counts emitBlock makes.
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
  matches_++;
  applyForm(state_, form, k, length, distance);
}

void LzEncoderImpl::closeSegment() {
  // The tokens before the segment become their own block when splitting is estimated cheaper or
  // they reach kMaxBlockTokens; otherwise the segment's counts join the open block.
  if (segmentStart_ > 0 && (splitPays() || segmentStart_ >= kMaxBlockTokens)) {
    emitBlocksBefore(segmentStart_);
  } else {
    addFreq(blockFreq_, segmentFreq_);
  }
  clearFreq(segmentFreq_);
  segmentStart_ = tokens_.size();
}

bool LzEncoderImpl::splitPays() const {
  Freq merged = blockFreq_;
  addFreq(merged, segmentFreq_);
  const double tableBits = 800;
  // Example: block 10000 and segment 5000 plus the 800-bit table charge make 15800, which is less
  // than a merged 15900, so the block splits.
  return cost(blockFreq_) + cost(segmentFreq_) + tableBits < cost(merged);
}

// Emits tokens [0, count) as a block that is followed by another one, and
// makes the rest the open block.
void LzEncoderImpl::emitBlocksBefore(size_t count) {
  blocks_.emitBlock(tokens_.data(), count, false, prices_);
  tokens_.erase(tokens_.begin(), tokens_.begin() + ptrdiff_t(count));
  // The segment left in tokens_ becomes the open block, so its counts become blockFreq_.
  blockFreq_ = segmentFreq_;
  clearFreq(segmentFreq_);
  segmentStart_ = tokens_.size();
}

LzEncoder::LzEncoder(int level) : impl_(new LzEncoderImpl(level)) {}
LzEncoder::~LzEncoder() = default;
void LzEncoder::beginFile(bool solid) { impl_->beginFile(solid); }
void LzEncoder::write(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  impl_->write(data, size, out);
}
void LzEncoder::finishFile(std::vector<uint8_t>& out) { impl_->finishFile(out); }
void LzEncoder::addFilterRecord(std::vector<uint8_t> record) {
  impl_->addFilterRecord(std::move(record));
}

void LzEncoder::setMatchPenalty(uint32_t bits) { impl_->setMatchPenalty(bits); }
LzEncoder::ParseCounts LzEncoder::parseCounts() const {
  ParseCounts c;
  c.literals = impl_->literals();
  c.matches = impl_->matches();
  return c;
}

void LzEncoder::handOver(std::vector<uint8_t>& out) { impl_->handOver(out); }
void LzEncoder::addHistory(const uint8_t* data, size_t size) { impl_->addHistory(data, size); }

// Codes a whole in-memory file in one call.
std::vector<uint8_t> LzEncoder::encodeFile(const uint8_t* data, size_t size, bool solid) {
  std::vector<uint8_t> out;
  beginFile(solid);
  write(data, size, out);
  finishFile(out);
  return out;
}
