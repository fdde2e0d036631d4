#include "pack/ppmd_encoder.h"

// The encoding half of PpmModel lives with the maker: it takes the same
// steps as PpmModel::decodeSymbol, choosing by the symbol instead of by the
// coder's count.
bool PpmModel::encodeSymbol(PpmRangeEncoder& rc, int symbol) {
  if (minContext_ == 0 || foundState_ == nullptr) return false;
  Context* mc = ctx(minContext_);
  if (mc->numStats != 1) {
    State* p = stateAt(mc->stats);
    const uint32_t scale = mc->summFreq;
    if (p->symbol == symbol) {
      rc.encode(0, p->freq, scale);
      firstHit(mc, p);
    } else {
      prevSuccess_ = 0;
      uint32_t low = p->freq;
      int i = mc->numStats - 1;
      for (;;) {
        ++p;
        if (p->symbol == symbol) {
          rc.encode(low, low + p->freq, scale);
          update1(mc, p);
          break;
        }
        low += p->freq;
        if (--i == 0) {
          rc.encode(low, scale, scale);
          maskAll(mc);
          break;
        }
      }
    }
  } else {
    uint16_t& prob = binaryProbability(mc);
    if (mc->oneState()->symbol == symbol) {
      rc.encodeShift(0, prob, kBinScaleBits);
      binaryHit(mc, prob);
    } else {
      rc.encodeShift(prob, kBinScale, kBinScaleBits);
      binaryMiss(mc, prob);
    }
  }

  State* ps[256];
  while (foundState_ == nullptr) {
    do {
      orderFall_++;
      minContext_ = ctx(minContext_)->suffix;
      if (minContext_ == 0) return false;
    } while (ctx(minContext_)->numStats == numMasked_);
    mc = ctx(minContext_);
    const int diff = mc->numStats - numMasked_;
    uint32_t escape;
    See2* see = escapeEstimate(mc, diff, escape);
    uint32_t hiCnt;
    if (!unmaskedStates(mc, diff, ps, hiCnt)) return false;
    int found = -1;
    uint32_t low = 0;
    for (int i = 0; i < diff; i++) {
      if (ps[i]->symbol == symbol) {
        found = i;
        break;
      }
      low += ps[i]->freq;
    }
    const uint32_t scale = escape + hiCnt;
    if (found >= 0) {
      rc.encode(low, low + ps[found]->freq, scale);
      update2(mc, ps[found], see);
    } else {
      rc.encode(hiCnt, scale, scale);
      maskStates(ps, diff, see, scale, mc->numStats);
    }
  }
  nextContext();
  return true;
}

int ppmCodableOrder(int order) {
  if (order < kPpmMinOrder) return kPpmMinOrder;
  if (order > kPpmMaxOrder) return kPpmMaxOrder;
  if (order <= 16) return order;
  return 16 + (order - 16) / 3 * 3;
}

PpmEncoder::PpmEncoder(int order, int memoryMb)
    : order_(ppmCodableOrder(order)),
      memoryMb_(memoryMb < 1 ? 1 : memoryMb > 256 ? 256 : memoryMb) {}

bool PpmEncoder::beginFile(bool continues, std::vector<uint8_t>& out) {
  const bool fresh = !continues || !started_;
  if (fresh && !model_.start(order_, uint32_t(memoryMb_) << 20)) return false;
  started_ = true;
  ok_ = true;
  // The top bit tells the LZ decoder a PPMd block starts; 0x20 starts a new
  // model, whose order (2..16, then 19..64 in steps of 3) and memory in MB
  // follow.
  if (fresh) {
    int code = order_ <= 16 ? order_ - 1 : 16 + (order_ - 16) / 3 - 1;
    out.push_back(uint8_t(0x80 | 0x20 | code));
    out.push_back(uint8_t(memoryMb_ - 1));
  } else {
    out.push_back(0x80);
  }
  rc_.setOutput(&out);
  rc_.init();
  return true;
}

void PpmEncoder::put(int symbol) {
  if (ok_ && (!model_.encodeSymbol(rc_, symbol) || rc_.failed())) ok_ = false;
}

void PpmEncoder::write(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  rc_.setOutput(&out);
  for (size_t i = 0; i < size; i++) {
    put(data[i]);
    // The escape byte itself goes out as the escape followed by a code the
    // decoder has no other meaning for.
    if (data[i] == escape_) put(1);
  }
}

void PpmEncoder::finishFile(std::vector<uint8_t>& out) {
  rc_.setOutput(&out);
  put(escape_);
  put(2);
  rc_.flush();
}

void PpmEncoder::writeSymbol(int symbol, std::vector<uint8_t>& out) {
  rc_.setOutput(&out);
  put(symbol);
}

void PpmEncoder::flush(std::vector<uint8_t>& out) {
  rc_.setOutput(&out);
  rc_.flush();
}
