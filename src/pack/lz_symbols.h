// What the stages of the LZ compressor share: the limits, the level table,
// the coded forms of a match, the tokens the parsers produce and the block
// writer codes, and the slot arithmetic of lengths and distances.
#pragma once
#include <cstddef>
#include <cstdint>

#include "unpack/lz_decoder.h"

namespace lzenc {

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
  int chainDepth;  // candidates per position, at most kMaxBucketWays (64)
  int niceLength;
  Parser parser;
  int hashBits;
};

extern const LevelParams kLevels[6];

// Length slot of a length value 0..255 (the part above the form's minimum).
struct LengthSlots {
  uint8_t slot[256];
  LengthSlots() {
    for (int k = 0; k < 28; k++)
      for (int v = lengthBase[k]; v < lengthBase[k] + (1 << lengthBits[k]) && v < 256; v++)
        slot[v] = uint8_t(k);
  }
};
inline const LengthSlots kLengthSlots;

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
  uint32_t length;    // literal: the byte; filter record: its number
  uint32_t distance;
  uint16_t symbol;    // main symbol
  uint8_t form;
  uint8_t lowMode;    // normal far matches: 0 coded, 1 starts a repeat, 2 repeated
};

// Symbol counts of a run of tokens.
struct Freq {
  uint32_t main[kMainCodes];
  uint32_t dist[kDistanceCodes];
  uint32_t rep[kRepeatLengthCodes];
};

}  // namespace lzenc
