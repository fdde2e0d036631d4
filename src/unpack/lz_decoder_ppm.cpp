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
  // The outer loop has just done its checks for the first symbol. The model
  // writes plain literals straight into the window, up to where the outer
  // loop's room check (fewer than 260 bytes before the unflushed ones) would
  // stop it, and no further than the window's end; it pauses when its input
  // passes the border, as the outer loop's input check would.
  const uint32_t wp = writePos & kLzWindowMask;
  const uint32_t ahead = (flushedPos - wp) & kLzWindowMask;
  const uint32_t free = ahead == 0 ? kLzWindowSize : ahead;
  uint32_t room = free > 260 ? free - 259 : 1;
  if (room > kLzWindowSize - wp) room = kLzWindowSize - wp;
  uint32_t written = 0;
  const int c = ppm.decodeRun(ppmCoder, window + wp, room, ppmEscape, readBorder, written);
  writePos = (wp + written) & kLzWindowMask;
  if (written != 0 || c >= 0) ppmMinimal_ = false;
  if (c == -1) {
    resetPpmModel();
    blockType = kBlockLz;
    return -1;
  }
  return c == PpmModel::kRunPaused ? kPpmRunPaused : c;
}

void LzDecoder::resetPpmModel() {
  if (ppmMinimal_) return;
  ppm.release();
  if (!ppm.start(2, kMegabyte)) reportOutOfMemory();
  ppmMinimal_ = true;
}
