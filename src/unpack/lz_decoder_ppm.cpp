// The PPMd blocks of the LZ decoder: the block header, the model's symbols
// and the minimal reset after a failure. The escape codes that carry
// literals, matches, new tables and the end of the file are read by the
// main loop (lz_decoder.cpp).
#include "unpack/lz_decoder.h"
#include "util/strings.h"

namespace {
bool refillInput(void* decoder) { return static_cast<LzDecoder*>(decoder)->refill(); }
constexpr uint32_t kMegabyte = 1u << 20;
}  // namespace

bool LzDecoder::startPpmBlock() {
  ppmCoder.attach(this, refillInput, this);
  // Block header: bit 5 starts a new model whose order (low 5 bits) and
  // memory in MB follow; bit 6 brings a new escape byte.
  const int flags = ppmCoder.nextByte();
  const bool fresh = (flags & 0x20) != 0;
  uint32_t megabytes = 0;
  if (fresh)
    megabytes = uint32_t(ppmCoder.nextByte()) + 1;
  else if (!ppm.hasMemory())
    return false;
  if (flags & 0x40) ppmEscape = ppmCoder.nextByte();
  ppmCoder.init();
  if (fresh) {
    int order = (flags & 0x1F) + 1;
    if (order > 16) order = 16 + (order - 16) * 3;
    if (order == 1) {
      ppm.release();
      ppmMinimal_ = false;
      return false;
    }
    if (!ppm.start(order, megabytes * kMegabyte)) reportOutOfMemory();
    ppmMinimal_ = false;
  }
  return ppm.hasContext();
}

int LzDecoder::decodePpmSymbol() {
  int c = ppm.decodeSymbol(ppmCoder);
  if (c < 0) {
    // Whatever the model made of the damage is not to be built on.
    resetPpmModel();
    blockType = kBlockLz;
  } else {
    ppmMinimal_ = false;
  }
  return c;
}

int LzDecoder::decodePpmRun() {
  uint8_t* const win = window;
  const int escape = ppmEscape;
  uint32_t wp = writePos;
  // The outer loop has just done its checks for the first symbol; the same
  // checks (input below the border, room before the unflushed bytes) close
  // each literal written here.
  for (;;) {
    int c = ppm.decodeSymbol(ppmCoder);
    if (c < 0) {
      writePos = wp;
      resetPpmModel();
      blockType = kBlockLz;
      return -1;
    }
    ppmMinimal_ = false;
    if (c == escape) {
      writePos = wp;
      return c;
    }
    win[wp] = uint8_t(c);
    wp = (wp + 1) & kLzWindowMask;
    if (inPos > readBorder || (((flushedPos - wp) & kLzWindowMask) < 260 && flushedPos != wp)) {
      writePos = wp;
      return kPpmRunPaused;
    }
  }
}

void LzDecoder::resetPpmModel() {
  if (ppmMinimal_) return;
  ppm.release();
  if (!ppm.start(2, kMegabyte)) reportOutOfMemory();
  ppmMinimal_ = true;
}
