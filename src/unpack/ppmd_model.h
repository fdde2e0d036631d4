// The PPMd model of the packed data (variant H): contexts of up to 64
// previous bytes, each with its symbols and counts, binary contexts with
// adaptive probabilities, secondary escape estimation, masking of symbols
// already ruled out, and a restart when the model memory runs out.
//
// One model serves both directions: the module's decoder reads symbols with
// PpmRangeDecoder, the maker's encoder (pack/) writes them with a range
// encoder that mirrors it. Everything that changes the model's state is here,
// shared by both, so the two cannot drift apart.
#pragma once
#include <cstddef>
#include <cstdint>

#include "unpack/bit_input.h"
#include "unpack/ppmd_allocator.h"

constexpr int kPpmMinOrder = 2;
constexpr int kPpmMaxOrder = 64;

// The carry-less range decoder over the LZ decoder's input buffer.
class PpmRangeDecoder {
 public:
  using Refill = bool (*)(void* owner);
  void attach(BitInput* input, Refill refill, void* owner) {
    input_ = input;
    refill_ = refill;
    owner_ = owner;
  }
  uint8_t nextByte() {
    if (input_->inPos > BitInput::kBufferSize - 30) refill_(owner_);
    // Past the buffer (input exhausted and never refilled): zeros, and the
    // caller's limit check ends the data.
    if (input_->inPos >= BitInput::kBufferSize) return 0;
    return input_->buffer[input_->inPos++];
  }
  void init() {
    low = 0;
    code = 0;
    range = 0xFFFFFFFFu;
    for (int i = 0; i < 4; i++) code = (code << 8) | nextByte();
  }
  // Scales the range to total; the count of the next symbol is then
  // (code - low) / range, which countFromScaled gives.
  uint32_t scale(uint32_t total) { return range /= total; }
  // The count of the next symbol against total (after scale); total or more
  // when the input cannot be a symbol.
  uint32_t countFromScaled(uint32_t total) const {
    if (range == 0) return total;
    return (code - low) / range;
  }
  uint32_t count(uint32_t total) {
    scale(total);
    return countFromScaled(total);
  }
  // True when the next symbol's count (after scale) is below high, which the
  // caller knows to be at most the total: no division needed.
  bool below(uint32_t high) const { return code - low < uint64_t(high) * range; }
  // A symbol of a two-way choice: the first part is prob of 2^bits. Decodes
  // it and says whether it was the first part; the same as comparing
  // (code - low) / (range >> bits) with prob, without the division.
  bool decodeBinary(uint32_t prob, int bits) {
    range >>= bits;
    const uint32_t bound = prob * range;
    if (code - low < bound) {
      range = bound;
      normalize();
      return true;
    }
    low += bound;
    range *= (1u << bits) - prob;
    normalize();
    return false;
  }
  void decode(uint32_t lowCount, uint32_t highCount) {
    low += range * lowCount;
    range *= highCount - lowCount;
    normalize();
  }
  // For the model's run decoder, which keeps the coder's state in locals.
  BitInput* input() const { return input_; }
  void refill() { refill_(owner_); }

  void normalize() {
    for (;;) {
      if ((low ^ (low + range)) >= (1u << 24)) {
        if (range >= (1u << 15)) break;
        range = (0u - low) & ((1u << 15) - 1);
      }
      code = (code << 8) | nextByte();
      range <<= 8;
      low <<= 8;
    }
  }

  uint32_t low = 0;
  uint32_t code = 0;
  uint32_t range = 0;

 private:
  BitInput* input_ = nullptr;
  Refill refill_ = nullptr;
  void* owner_ = nullptr;
};

class PpmRangeEncoder;  // the maker's (pack/ppmd_encoder.h)

class PpmModel {
 public:
  PpmModel();
  PpmModel(const PpmModel&) = delete;
  PpmModel& operator=(const PpmModel&) = delete;

  // Makes memoryBytes of model memory (reusing the present block when it has
  // that size) and starts a fresh model of the given order (2..64). False when
  // the memory cannot be had; the model is then empty.
  bool start(int order, uint32_t memoryBytes);
  void release();
  bool hasMemory() const { return mem_.allocatedSize() != 0; }
  bool hasContext() const { return minContext_ != 0; }
  int order() const { return maxOrder_; }

  // The next symbol, or -1 when the data cannot come from this model.
  int decodeSymbol(PpmRangeDecoder& rc);
  // Decodes symbols into out until one equals stop (returned, not written),
  // room symbols are written, or the coder's input position has passed
  // inputBorder after a symbol (both return kRunPaused). -1 when the data
  // cannot come from this model. written tells how many went into out.
  // One call per run keeps the model's and the coder's state in registers.
  static constexpr int kRunPaused = -2;
  int decodeRun(PpmRangeDecoder& rc, uint8_t* out, uint32_t room, int stop, int32_t inputBorder,
                uint32_t& written);
  // Codes symbol; false only if the model cannot code it (never for a model
  // that was started). Defined with the encoder in pack/.
  bool encodeSymbol(PpmRangeEncoder& rc, int symbol);

  // For tests: how often the model has restarted since start().
  uint32_t restarts() const { return restarts_; }
  const PpmAllocator& allocator() const { return mem_; }

 private:
  struct State {
    uint8_t symbol;
    uint8_t freq;
    uint16_t successorLow;
    uint16_t successorHigh;
    uint32_t successor() const { return successorLow | (uint32_t(successorHigh) << 16); }
    void setSuccessor(uint32_t v) {
      successorLow = uint16_t(v);
      successorHigh = uint16_t(v >> 16);
    }
  };
  struct Context {
    uint16_t numStats;
    uint16_t summFreq;  // with stats: the table; one symbol: overlaid by oneState
    uint32_t stats;
    uint32_t suffix;
    State* oneState() { return reinterpret_cast<State*>(&summFreq); }
  };
  struct See2 {
    uint16_t summ;
    uint8_t shift;
    uint8_t count;
    void init(int value) {
      shift = 3;
      summ = uint16_t(value << shift);
      count = 4;
    }
    uint32_t mean() {
      uint32_t r = summ >> shift;
      summ = uint16_t(summ - r);
      return r + (r == 0);
    }
    void update() {
      if (shift < 7 && --count == 0) {
        summ = uint16_t(summ + summ);
        count = uint8_t(3 << shift++);
      }
    }
  };
  static_assert(sizeof(State) == 6, "a state is 6 bytes");
  static_assert(sizeof(Context) == kPpmUnitSize, "a context is one unit");
  static_assert(offsetof(Context, summFreq) + offsetof(State, successorLow) == offsetof(Context, stats),
                "a binary context's successor overlays the table offset");

  static constexpr uint32_t kMaxFreq = 124;
  // How far below the present context the decoder loads ahead (bytes).
  static constexpr uint32_t kContextsAhead = 192;
  static constexpr int kBinScaleBits = 14;
  static constexpr uint32_t kBinScale = 1u << kBinScaleBits;

  Context* ctx(uint32_t offset) const { return mem_.at<Context>(offset); }
  // Starts loading a context the next symbol will likely need; the model
  // is far larger than the caches, so most of the time goes to waiting for
  // contexts and tables.
  void prefetch(uint32_t offset) const { __builtin_prefetch(mem_.base() + offset); }
  State* stateAt(uint32_t offset) const { return mem_.at<State>(offset); }
  bool validContext(uint32_t offset) const {
    return offset > mem_.text && offset <= mem_.heapEnd();
  }

  void restartModel();
  void clearMask();
  void rescale(Context* mc);
  void updateModel();
  uint32_t createSuccessors(bool skip, State* p1);
  // After a symbol: go down to its successor or grow the model.
  void nextContext() {
    uint32_t successor = foundState_->successor();
    if (orderFall_ == 0 && successor > mem_.text) {
      minContext_ = maxContext_ = successor;
    } else {
      updateModel();
      if (escCount_ == 0) clearMask();
    }
  }

  // The steps shared by decoding and encoding.
  uint16_t& binaryProbability(Context* mc);
  void binaryHit(Context* mc, uint16_t& prob);
  void binaryMiss(Context* mc, uint16_t& prob);
  void firstHit(Context* mc, State* p);
  void update1(Context* mc, State* p);
  void maskAll(Context* mc);
  See2* escapeEstimate(Context* mc, int diff, uint32_t& escape);
  void update2(Context* mc, State* p, See2* see);
  // Collects the first count unmasked states of mc and the sum of their
  // frequencies; false when the table does not hold as many as the mask says.
  // (The encoder's; decodeAfterEscape sums and walks the table in place.)
  bool unmaskedStates(Context* mc, int count, State** out, uint32_t& freqSum);
  void maskStates(State** states, int count, See2* see, uint32_t total, int numStats);
  // decodeSymbol after an escape from the first context: false when the data
  // cannot come from this model. Kept apart so the common paths of
  // decodeSymbol need no room for its table of states.
  bool decodeAfterEscape(PpmRangeDecoder& rc);
  // decodeRun's steps off its common path (out of line, on the members).
  __attribute__((noinline)) bool escapeFromTable(PpmRangeDecoder& rc, Context* mc);
  __attribute__((noinline)) void rescaleContext(Context* mc);
  __attribute__((noinline)) bool decodeAfterBinaryMiss(PpmRangeDecoder& rc, Context* mc,
                                                       uint16_t& prob);
  __attribute__((noinline)) static void normalizeCoder(PpmRangeDecoder& rc);

  PpmAllocator mem_;
  uint32_t minContext_ = 0;
  uint32_t maxContext_ = 0;
  State* foundState_ = nullptr;
  int maxOrder_ = 0;
  int orderFall_ = 0;
  int initEsc_ = 0;
  int runLength_ = 0;
  int initRL_ = 0;
  int numMasked_ = 0;
  uint8_t escCount_ = 0;
  uint8_t prevSuccess_ = 0;
  uint8_t hiBitsFlag_ = 0;
  uint32_t restarts_ = 0;
  uint8_t charMask_[256];
  uint16_t binSumm_[128][64];
  See2 see2_[25][16];
  See2 dummySee2_;
};
