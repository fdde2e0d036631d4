#include "unpack/ppmd_model.h"

#include <climits>
#include <cstring>
#include <utility>

namespace {

// Escape estimates of a binary context after a miss, by probability >> 10.
const uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
// Initial escapes of binary contexts, by column.
const uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                 0x64A1, 0x5ABC, 0x6632, 0x6051};

struct ModelTables {
  uint8_t ns2Index[256];    // symbol count class for escape estimation
  uint8_t ns2BsIndex[256];  // binary context column by the suffix's symbol count
  uint8_t hb2Flag[256];     // 8 for bytes from 0x40 up
  ModelTables() {
    for (int i = 0; i < 256; i++) {
      ns2BsIndex[i] = uint8_t(i == 0 ? 0 : i == 1 ? 2 : i <= 10 ? 4 : 6);
      hb2Flag[i] = uint8_t(i < 0x40 ? 0 : 8);
    }
    int i = 0;
    for (; i < 3; i++) ns2Index[i] = uint8_t(i);
    // Each class from 3 on covers one count more than the one before.
    for (int cls = 3, step = 1, left = 1; i < 256; i++) {
      ns2Index[i] = uint8_t(cls);
      if (--left == 0) {
        left = ++step;
        cls++;
      }
    }
  }
};
const ModelTables kTables;

// The column of a binary context's probability: prevBits (1 when the last
// symbol was predicted well, plus 8 when it was 0x40 or more), how many
// symbols the suffix has, 16 when the context's own symbol is 0x40 or more,
// and 0x20 while the run length is negative (its sign bit moved down).
inline uint32_t binaryColumn(uint32_t prevBits, uint32_t suffixStats, uint32_t symbol, int runLength) {
  return prevBits + kTables.ns2BsIndex[uint8_t(suffixStats - 1)] + ((symbol >= 0x40) << 4) +
         ((uint32_t(runLength) >> 26) & 0x20);
}

}  // namespace

PpmModel::PpmModel() {
  std::memset(charMask_, 0, sizeof charMask_);
  std::memset(binSumm_, 0, sizeof binSumm_);
  std::memset(see2_, 0, sizeof see2_);
  dummySee2_ = See2{0, 7, 64};
}

bool PpmModel::start(int order, uint32_t memoryBytes) {
  minContext_ = maxContext_ = 0;
  foundState_ = nullptr;
  if (!mem_.allocate(memoryBytes)) return false;
  escCount_ = 1;
  maxOrder_ = order;
  restarts_ = 0;
  restartModel();
  dummySee2_ = See2{0, 7, 64};
  return true;
}

void PpmModel::release() {
  mem_.release();
  minContext_ = maxContext_ = 0;
  foundState_ = nullptr;
}

void PpmModel::clearMask() {
  escCount_ = 1;
  std::memset(charMask_, 0, sizeof charMask_);
}

void PpmModel::restartModel() {
  std::memset(charMask_, 0, sizeof charMask_);
  mem_.reset();
  initRL_ = -(maxOrder_ < 12 ? maxOrder_ : 12) - 1;
  // The order-0 context with every byte once; the memory is at least 1 MB,
  // so these two allocations cannot fail.
  minContext_ = maxContext_ = mem_.allocContext();
  Context* mc = ctx(minContext_);
  mc->suffix = 0;
  orderFall_ = maxOrder_;
  mc->numStats = 256;
  mc->summFreq = 257;
  mc->stats = mem_.allocUnits(256 / 2);
  foundState_ = stateAt(mc->stats);
  runLength_ = initRL_;
  prevSuccess_ = 0;
  for (int i = 0; i < 256; i++) {
    foundState_[i].symbol = uint8_t(i);
    foundState_[i].freq = 1;
    foundState_[i].setSuccessor(0);
  }
  for (int i = 0; i < 128; i++)
    for (int k = 0; k < 8; k++)
      for (int m = 0; m < 64; m += 8) binSumm_[i][k + m] = uint16_t(kBinScale - kInitBinEsc[k] / (i + 2));
  for (int i = 0; i < 25; i++)
    for (int k = 0; k < 16; k++) see2_[i][k].init(5 * i + 10);
}

void PpmModel::rescale(Context* mc) {
  const int oldNs = mc->numStats;
  int i = oldNs - 1;
  State* stats = stateAt(mc->stats);
  for (State* p = foundState_; p != stats; p--) std::swap(p[0], p[-1]);
  stats->freq = uint8_t(stats->freq + 4);
  mc->summFreq = uint16_t(mc->summFreq + 4);
  int escFreq = mc->summFreq - stats->freq;
  const int adder = orderFall_ != 0;
  State* p = stats;
  p->freq = uint8_t((p->freq + adder) >> 1);
  mc->summFreq = p->freq;
  do {
    escFreq -= (++p)->freq;
    p->freq = uint8_t((p->freq + adder) >> 1);
    mc->summFreq = uint16_t(mc->summFreq + p->freq);
    if (p[0].freq > p[-1].freq) {
      State tmp = *p;
      State* p1 = p;
      do {
        p1[0] = p1[-1];
      } while (--p1 != stats && tmp.freq > p1[-1].freq);
      *p1 = tmp;
    }
  } while (--i);
  if (p->freq == 0) {
    do {
      i++;
    } while ((--p)->freq == 0);
    escFreq += i;
    mc->numStats = uint16_t(mc->numStats - i);
    if (mc->numStats == 1) {
      State tmp = *stats;
      do {
        tmp.freq = uint8_t(tmp.freq - (tmp.freq >> 1));
        escFreq >>= 1;
      } while (escFreq > 1);
      mem_.freeUnits(mc->stats, uint32_t(oldNs + 1) >> 1);
      *(foundState_ = mc->oneState()) = tmp;
      return;
    }
  }
  escFreq -= escFreq >> 1;
  mc->summFreq = uint16_t(mc->summFreq + escFreq);
  uint32_t n0 = uint32_t(oldNs + 1) >> 1;
  uint32_t n1 = uint32_t(mc->numStats + 1) >> 1;
  if (n0 != n1) mc->stats = mem_.shrinkUnits(mc->stats, n0, n1);
  foundState_ = stateAt(mc->stats);
}

uint32_t PpmModel::createSuccessors(bool skip, State* p1) {
  uint32_t pc = minContext_;
  const uint32_t upBranch = foundState_->successor();
  const uint8_t symbol = foundState_->symbol;
  State* ps[kPpmMaxOrder];
  int n = 0;
  if (!skip) ps[n++] = foundState_;
  if (skip || ctx(pc)->suffix != 0) {
    State* p = nullptr;
    if (p1 != nullptr) {
      p = p1;
      pc = ctx(pc)->suffix;
    }
    for (;;) {
      if (p == nullptr) {
        if (ctx(pc)->suffix == 0) break;
        pc = ctx(pc)->suffix;
        Context* c = ctx(pc);
        if (c->numStats != 1) {
          p = stateAt(c->stats);
          while (p->symbol != symbol) p++;
        } else {
          p = c->oneState();
        }
      }
      if (p->successor() != upBranch) {
        pc = p->successor();
        break;
      }
      if (n >= kPpmMaxOrder) return 0;
      ps[n++] = p;
      p = nullptr;
      if (ctx(pc)->suffix == 0) break;
    }
  }
  if (n == 0) return pc;

  State up;
  up.symbol = mem_.base()[upBranch];
  up.setSuccessor(upBranch + 1);
  Context* c = ctx(pc);
  if (c->numStats != 1) {
    if (pc <= mem_.text) return 0;
    State* p = stateAt(c->stats);
    while (p->symbol != up.symbol) p++;
    uint32_t cf = p->freq - 1u;
    uint32_t s0 = c->summFreq - c->numStats - cf;
    uint32_t f;
    if (2 * cf <= s0)
      f = 5 * cf > s0;
    else
      f = s0 != 0 ? (2 * cf + 3 * s0 - 1) / (2 * s0) : 0;
    up.freq = uint8_t(1 + f);
  } else {
    up.freq = c->oneState()->freq;
  }
  // Each new context holds the one state up, below the one made before it.
  auto link = [&](uint32_t child) {
    Context* cc = ctx(child);
    cc->numStats = 1;
    *cc->oneState() = up;
    cc->suffix = pc;
    ps[--n]->setSuccessor(child);
    pc = child;
  };
  uint32_t lowest = mem_.allocContexts(uint32_t(n));
  if (lowest != 0) {
    // All of them from the high end, downwards in the order they are made.
    uint32_t child = lowest + uint32_t(n) * kPpmUnitSize;
    do {
      child -= kPpmUnitSize;
      link(child);
    } while (n != 0);
    return pc;
  }
  do {
    uint32_t child = mem_.allocContext();
    if (child == 0) return 0;
    link(child);
  } while (n != 0);
  return pc;
}

void PpmModel::updateModel() {
  State fs = *foundState_;
  State* p = nullptr;
  const uint32_t suffix = ctx(minContext_)->suffix;
  if (fs.freq < kMaxFreq / 4 && suffix != 0) {
    Context* pc = ctx(suffix);
    if (pc->numStats != 1) {
      p = stateAt(pc->stats);
      if (p->symbol != fs.symbol) {
        do {
          p++;
        } while (p->symbol != fs.symbol);
        if (p[0].freq >= p[-1].freq) {
          std::swap(p[0], p[-1]);
          p--;
        }
      }
      if (p->freq < kMaxFreq - 9) {
        p->freq = uint8_t(p->freq + 2);
        pc->summFreq = uint16_t(pc->summFreq + 2);
      }
    } else {
      p = pc->oneState();
      p->freq = uint8_t(p->freq + (p->freq < 32));
    }
  }

  if (orderFall_ == 0) {
    uint32_t successor = createSuccessors(true, p);
    foundState_->setSuccessor(successor);
    minContext_ = maxContext_ = successor;
    if (successor == 0) {
      restartModel();
      restarts_++;
      escCount_ = 0;
    }
    return;
  }

  mem_.base()[mem_.text++] = fs.symbol;
  mem_.touchAhead(mem_.text + PpmAllocator::kAhead);
  uint32_t successor = mem_.text;
  if (mem_.text >= mem_.unitsStart()) {
    restartModel();
    restarts_++;
    escCount_ = 0;
    return;
  }
  if (fs.successor() != 0) {
    if (fs.successor() <= mem_.text) {
      uint32_t created = createSuccessors(false, p);
      fs.setSuccessor(created);
      if (created == 0) {
        restartModel();
        restarts_++;
        escCount_ = 0;
        return;
      }
    }
    if (--orderFall_ == 0) {
      successor = fs.successor();
      mem_.text -= (maxContext_ != minContext_);
    }
  } else {
    foundState_->setSuccessor(successor);
    fs.setSuccessor(minContext_);
  }

  Context* mc = ctx(minContext_);
  const uint32_t ns = mc->numStats;
  const uint32_t s0 = mc->summFreq - ns - (fs.freq - 1u);
  for (uint32_t pcOffset = maxContext_; pcOffset != minContext_; pcOffset = ctx(pcOffset)->suffix) {
    Context* pc = ctx(pcOffset);
    uint32_t ns1 = pc->numStats;
    if (ns1 != 1) {
      if ((ns1 & 1) == 0) {
        uint32_t grown = mem_.expandUnits(pc->stats, ns1 >> 1);
        if (grown == 0) {
          restartModel();
          restarts_++;
          escCount_ = 0;
          return;
        }
        pc->stats = grown;
      }
      pc->summFreq = uint16_t(pc->summFreq + (2 * ns1 < ns) +
                              2 * ((4 * ns1 <= ns) & (pc->summFreq <= 8 * ns1)));
    } else {
      uint32_t table = mem_.allocUnits(1);
      if (table == 0) {
        restartModel();
        restarts_++;
        escCount_ = 0;
        return;
      }
      State* first = stateAt(table);
      *first = *pc->oneState();
      pc->stats = table;
      if (first->freq < kMaxFreq / 4 - 1)
        first->freq = uint8_t(first->freq + first->freq);
      else
        first->freq = kMaxFreq - 4;
      pc->summFreq = uint16_t(first->freq + initEsc_ + (ns > 3));
    }
    uint32_t cf = 2 * fs.freq * (pc->summFreq + 6u);
    uint32_t sf = s0 + pc->summFreq;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      pc->summFreq = uint16_t(pc->summFreq + 3);
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      pc->summFreq = uint16_t(pc->summFreq + cf);
    }
    State* added = stateAt(pc->stats) + ns1;
    added->setSuccessor(successor);
    added->symbol = fs.symbol;
    added->freq = uint8_t(cf);
    pc->numStats = uint16_t(++ns1);
  }
  maxContext_ = minContext_ = fs.successor();
}

// ---------------------------------------------------------------------------
// Steps shared by the decoder and the encoder

uint16_t& PpmModel::binaryProbability(Context* mc) {
  State* rs = mc->oneState();
  hiBitsFlag_ = uint8_t((foundState_->symbol >= 0x40) << 3);
  return binSumm_[(rs->freq - 1) & 127][binaryColumn(prevSuccess_ + hiBitsFlag_,
                                                     ctx(mc->suffix)->numStats, rs->symbol, runLength_)];
}

void PpmModel::binaryHit(Context* mc, uint16_t& prob) {
  State* rs = mc->oneState();
  foundState_ = rs;
  rs->freq = uint8_t(rs->freq + (rs->freq < 128));
  prob = uint16_t(prob + 128 - ((prob + 32) >> 7));
  prevSuccess_ = 1;
  runLength_++;
}

void PpmModel::binaryMiss(Context* mc, uint16_t& prob) {
  State* rs = mc->oneState();
  prob = uint16_t(prob - ((prob + 32) >> 7));
  initEsc_ = kExpEscape[prob >> 10];
  numMasked_ = 1;
  charMask_[rs->symbol] = escCount_;
  prevSuccess_ = 0;
  foundState_ = nullptr;
}

void PpmModel::firstHit(Context* mc, State* p) {
  uint32_t freq = p->freq;
  prevSuccess_ = 2 * freq > mc->summFreq;
  runLength_ += prevSuccess_;
  foundState_ = p;
  p->freq = uint8_t(freq + 4);
  mc->summFreq = uint16_t(mc->summFreq + 4);
  if (freq + 4 > kMaxFreq) rescale(mc);
}

void PpmModel::update1(Context* mc, State* p) {
  foundState_ = p;
  p->freq = uint8_t(p->freq + 4);
  mc->summFreq = uint16_t(mc->summFreq + 4);
  if (p[0].freq > p[-1].freq) {
    std::swap(p[0], p[-1]);
    foundState_ = --p;
    if (p->freq > kMaxFreq) rescale(mc);
  }
}

void PpmModel::maskAll(Context* mc) {
  hiBitsFlag_ = kTables.hb2Flag[foundState_->symbol];
  State* p = stateAt(mc->stats);
  numMasked_ = mc->numStats;
  for (int i = 0; i < numMasked_; i++) charMask_[p[i].symbol] = escCount_;
  foundState_ = nullptr;
}

PpmModel::See2* PpmModel::escapeEstimate(Context* mc, int diff, uint32_t& escape) {
  if (mc->numStats != 256) {
    See2* see = &see2_[kTables.ns2Index[diff - 1]]
                      [(diff < ctx(mc->suffix)->numStats - mc->numStats) +
                       2 * (mc->summFreq < 11 * mc->numStats) + 4 * (numMasked_ > diff) +
                       hiBitsFlag_];
    escape = see->mean();
    return see;
  }
  escape = 1;
  return &dummySee2_;
}

void PpmModel::update2(Context* mc, State* p, See2* see) {
  see->update();
  foundState_ = p;
  p->freq = uint8_t(p->freq + 4);
  mc->summFreq = uint16_t(mc->summFreq + 4);
  if (p->freq > kMaxFreq) rescale(mc);
  escCount_++;
  runLength_ = initRL_;
}

bool PpmModel::unmaskedStates(Context* mc, int count, State** out, uint32_t& freqSum) {
  State* p = stateAt(mc->stats);
  State* const end = p + mc->numStats;
  // Every state is stored and the slot kept only when it is not masked:
  // which states are masked follows no pattern a branch could learn.
  int n = 0;
  uint32_t sum = 0;
  while (n < count) {
    if (p == end) return false;
    out[n] = p;
    const uint32_t unmasked = charMask_[p->symbol] != escCount_;
    n += int(unmasked);
    sum += p->freq & (0u - unmasked);
    p++;
  }
  freqSum = sum;
  return true;
}

void PpmModel::maskStates(State** states, int count, See2* see, uint32_t total, int numStats) {
  for (int i = 0; i < count; i++) charMask_[states[i]->symbol] = escCount_;
  see->summ = uint16_t(see->summ + total);
  numMasked_ = numStats;
}

// ---------------------------------------------------------------------------
// Decoding

int PpmModel::decodeSymbol(PpmRangeDecoder& rc) {
  uint8_t symbol;
  uint32_t written;
  const int result = decodeRun(rc, &symbol, 1, -1, INT32_MAX, written);
  return written == 1 ? symbol : result;
}

// The steps of decodeRun off its common path, on the members: the escape
// from a context with a table (the coder's low and range already moved past
// the symbols), and the escape after a binary context's miss.
bool PpmModel::escapeFromTable(PpmRangeDecoder& rc, Context* mc) {
  rc.normalize();
  maskAll(mc);
  return decodeAfterEscape(rc);
}

void PpmModel::rescaleContext(Context* mc) { rescale(mc); }

bool PpmModel::decodeAfterBinaryMiss(PpmRangeDecoder& rc, Context* mc, uint16_t& prob) {
  rc.normalize();
  hiBitsFlag_ = uint8_t((foundState_->symbol >= 0x40) << 3);
  binaryMiss(mc, prob);
  return decodeAfterEscape(rc);
}

void PpmModel::normalizeCoder(PpmRangeDecoder& rc) { rc.normalize(); }

int PpmModel::decodeRun(PpmRangeDecoder& rc, uint8_t* out, uint32_t room, int stop,
                        int32_t inputBorder, uint32_t& written) {
  written = 0;
  if (foundState_ == nullptr || !validContext(minContext_)) return -1;
  if (room == 0) return kRunPaused;
  // The common path (a binary context's symbol and the step down to its
  // successor) keeps the model's and the coder's state in locals, which no
  // store into the model memory can touch, so they stay in registers. The
  // members are brought up to date around every other step, which runs out
  // of line, and at the end.
  uint8_t* const base = mem_.base();
  BitInput* const input = rc.input();
  uint8_t* const outStart = out;
  // Pausing for the input is folded into the room: once the coder's input
  // has passed the border (or was refilled, which moves the border), the
  // room ends after the current symbol.
  uint8_t* outEnd = out + room;
  uint32_t low = rc.low, code = rc.code, range = rc.range;
  uint32_t minContext = minContext_;
  int runLength = runLength_;
  State* found = foundState_;
  // prevSuccess_ in bit 0, and 8 when the last symbol was 0x40 or more.
  uint32_t prevBits = prevSuccess_;
  // The successor of a symbol is the next context straight away when it
  // lies above fastText and at most at the heap's end: a context (above the
  // text) while the model is at its highest order. At a lower order
  // fastText is the highest offset, above which nothing lies.
  uint32_t fastText = UINT32_MAX;
  int32_t savedInPos = 0;
  auto save = [&] {
    rc.low = low;
    rc.code = code;
    rc.range = range;
    minContext_ = minContext;
    runLength_ = runLength;
    prevSuccess_ = uint8_t(prevBits & 1);
    foundState_ = found;
    savedInPos = input->inPos;
  };
  // False when the model has no context to go on from.
  auto load = [&] {
    low = rc.low;
    code = rc.code;
    range = rc.range;
    minContext = minContext_;
    runLength = runLength_;
    found = foundState_;
    prevBits = prevSuccess_ | ((found->symbol >= 0x40) << 3);
    fastText = orderFall_ == 0 ? mem_.text : UINT32_MAX;
    const int32_t inPos = input->inPos;
    if (inPos > inputBorder || inPos < savedInPos) outEnd = out;
    return validContext(minContext);
  };
  // The coder's normalisation after a symbol from a table; the refill of
  // the input is left to the coder itself.
  auto normalize = [&] {
    for (;;) {
      if ((low ^ (low + range)) >= (1u << 24)) {
        if (range >= (1u << 15)) return;
        range = (0u - low) & ((1u << 15) - 1);
      }
      const int32_t inPos = input->inPos;
      if (__builtin_expect(inPos > BitInput::kBufferSize - 30, 0)) {
        save();
        normalizeCoder(rc);
        load();
        return;
      }
      code = (code << 8) | input->buffer[inPos];
      input->inPos = inPos + 1;
      range <<= 8;
      low <<= 8;
    }
  };
  // rescale() on the members, for the context mc whose found symbol went
  // past the highest count.
  auto rescaleFound = [&](Context* c) {
    save();
    rescaleContext(c);
    load();
  };
  save();
  load();
  int result = kRunPaused;

  for (;;) {
    Context* mc = reinterpret_cast<Context*>(base + minContext);
    // Contexts are cut from the top of the unit area downwards as the text
    // first goes through them, so a text that comes again visits them
    // downwards, a few units per symbol: the lines just below are loaded
    // while this one is at work. (The address may be outside the block; a
    // prefetch never faults.)
    __builtin_prefetch(base + (minContext - kContextsAhead));
    // The suffix is read by every binary context, every escape and the
    // update after the symbol: start loading it with the context's own table.
    const uint32_t suffixOffset = mc->suffix;
    __builtin_prefetch(base + suffixOffset);
    Context* suffix = reinterpret_cast<Context*>(base + suffixOffset);
    const uint32_t suffixStats = suffix->numStats;
    // An escape and the update after the symbol search the suffix's table;
    // a binary suffix's symbol most often leads to the next context's
    // suffix. Both are known now, a whole symbol ahead, and both sit in the
    // same field (the table's offset, or the binary symbol's successor).
    __builtin_prefetch(base + suffix->stats);
    // An escape's estimate reads the suffix's suffix, and the model's growth
    // walks down the suffixes.
    __builtin_prefetch(base + suffix->suffix);
    if (mc->numStats == 1) {
      // Binary contexts are most of the symbols of text at higher orders.
      State* rs = mc->oneState();
      __builtin_prefetch(base + rs->successor());
      const uint32_t freq = rs->freq;
      uint16_t& prob = binSumm_[(freq - 1) & 127][binaryColumn(prevBits, suffixStats, rs->symbol, runLength)];
      const uint32_t p = prob;
      range >>= kBinScaleBits;
      const uint32_t bound = p * range;
      if (__builtin_expect(code - low < bound, 1)) {
        range = bound;
        rs->freq = uint8_t(freq + (freq < 128));
        prob = uint16_t(p + 128 - ((p + 32) >> 7));
        prevBits = 1;
        runLength++;
        found = rs;
        if (__builtin_expect((low ^ (low + range)) < (1u << 24) || range < (1u << 15), 0)) {
          save();
          normalizeCoder(rc);
          load();
        }
      } else {
        low += bound;
        range *= kBinScale - p;
        save();
        if (!decodeAfterBinaryMiss(rc, mc, prob) || !load()) {
          result = -1;
          break;
        }
      }
    } else {
      const uint32_t statsOffset = mc->stats;
      if (__builtin_expect(statsOffset <= mem_.text || statsOffset > mem_.heapEnd(), 0)) {
        result = -1;
        break;
      }
      State* p = reinterpret_cast<State*>(base + statsOffset);
      __builtin_prefetch(base + p->successor());
      const uint32_t scale = mc->summFreq;
      uint32_t hiCnt = p->freq;
      range /= scale;
      // The first symbol is decided by a product; the division is needed
      // only when it is not the one.
      bool first = hiCnt <= scale && code - low < uint64_t(hiCnt) * range;
      uint32_t count = 0;
      if (!first) {
        if (range == 0) {
          result = -1;
          break;
        }
        count = (code - low) / range;
        if (count >= scale) {
          result = -1;
          break;
        }
        first = count < hiCnt;
      }
      if (first) {
        prevBits = 2 * hiCnt > scale;
        runLength += int(prevBits);
        found = p;
        p->freq = uint8_t(hiCnt + 4);
        mc->summFreq = uint16_t(scale + 4);
        range *= hiCnt;
        if (__builtin_expect(hiCnt + 4 > kMaxFreq, 0)) rescaleFound(mc);
      } else {
        prevBits = 0;
        State* const last = p + (mc->numStats - 1);
        do {
          hiCnt += (++p)->freq;
        } while (hiCnt <= count && p != last);
        if (hiCnt <= count) {
          // The escape: every symbol of the table is ruled out.
          low += range * hiCnt;
          range *= scale - hiCnt;
          save();
          if (!escapeFromTable(rc, mc) || !load()) {
            result = -1;
            break;
          }
        } else {
          __builtin_prefetch(base + p->successor());
          const uint32_t freq = p->freq;
          low += range * (hiCnt - freq);
          range *= freq;
          const uint8_t raised = uint8_t(freq + 4);
          p->freq = raised;
          mc->summFreq = uint16_t(scale + 4);
          found = p;
          if (raised > p[-1].freq) {
            std::swap(p[0], p[-1]);
            found = --p;
            if (__builtin_expect(raised > kMaxFreq, 0)) rescaleFound(mc);
          }
        }
      }
      normalize();
    }

    // Down to the symbol's successor, or grow the model.
    const uint32_t symbol = found->symbol;
    const uint32_t successor = found->successor();
    if (successor > fastText && successor <= mem_.heapEnd()) {
      minContext = successor;
      maxContext_ = successor;
      prevBits = (prevBits & 1) | ((symbol >= 0x40) << 3);
    } else {
      save();
      updateModel();
      if (escCount_ == 0) clearMask();
      if (!load()) {
        // The next symbol fails; this one stands.
        if (int(symbol) == stop) {
          result = stop;
        } else {
          *out++ = uint8_t(symbol);
          result = -1;
        }
        break;
      }
    }

    if (__builtin_expect(int(symbol) == stop, 0)) {
      result = stop;
      break;
    }
    *out++ = uint8_t(symbol);
    if (out >= outEnd) break;
  }
  save();
  written = uint32_t(out - outStart);
  return result;
}

bool PpmModel::decodeAfterEscape(PpmRangeDecoder& rc) {
  uint8_t* const mask = charMask_;
  while (foundState_ == nullptr) {
    do {
      orderFall_++;
      minContext_ = ctx(minContext_)->suffix;
      if (!validContext(minContext_)) return false;
    } while (ctx(minContext_)->numStats == numMasked_);
    Context* mc = ctx(minContext_);
    // Another escape goes on to the suffix, its table and its suffix.
    Context* next = ctx(mc->suffix);
    prefetch(next->stats);
    prefetch(next->suffix);
    const int numStats = mc->numStats;
    const int diff = numStats - numMasked_;
    if (diff <= 0 || mc->stats <= mem_.text || mc->stats > mem_.heapEnd()) return false;
    uint32_t escape;
    See2* see = escapeEstimate(mc, diff, escape);
    // The first diff unmasked states take part, and the sum of their
    // frequencies is the total besides the escape. Nothing is gathered: the
    // table is in the cache now, and a second walk is needed only when one
    // of them is the symbol, and only up to it.
    const uint8_t esc = escCount_;
    State* const first = stateAt(mc->stats);
    State* const end = first + numStats;
    State* p = first;
    uint32_t hiCnt = 0;
    int n = 0;
    auto take = [&](const State& s) {
      const uint32_t unmasked = mask[s.symbol] != esc;
      n += int(unmasked);
      hiCnt += s.freq & (0u - unmasked);
    };
    // While four more are wanted and four states are left, the next four
    // are all taken: the count cannot reach diff before the last of them.
    while (diff - n >= 4 && end - p >= 4) {
      take(p[0]);
      take(p[1]);
      take(p[2]);
      take(p[3]);
      p += 4;
    }
    for (; n < diff; p++) {
      if (p == end) return false;
      take(*p);
    }
    State* const last = p;
    const uint32_t scale = escape + hiCnt;
    // The next symbol's count is offset / unit; it is compared with the
    // sums by products instead (neither product can pass the range before
    // scaling), which keeps a division off the path to the next symbol.
    const uint32_t unit = rc.scale(scale);
    const uint32_t offset = rc.code - rc.low;
    if (unit == 0 || offset >= scale * unit) return false;
    if (offset < hiCnt * unit) {
      // hiCnt is reached at the last state taken, so the walk stops by then.
      uint32_t high = 0;
      for (p = first;; p++) {
        high += p->freq & (0u - uint32_t(mask[p->symbol] != esc));
        if (offset < high * unit) break;
      }
      prefetch(p->successor());
      rc.decode(high - p->freq, high);
      update2(mc, p, see);
    } else {
      rc.decode(hiCnt, scale);
      // Masking the masked ones again changes nothing.
      for (p = first; p != last; p++) mask[p->symbol] = esc;
      see->summ = uint16_t(see->summ + scale);
      numMasked_ = numStats;
    }
  }
  return true;
}
