// The LZ compressor's prices: what each symbol costs in bits under the last
// table sent, and from them the cheapest coded form of a match and how a form
// changes the decoder's recent distances.
#pragma once
#include <cstdint>

#include "pack/lz_symbols.h"

namespace lzenc {

struct Prices {
  uint8_t main[kMainCodes];
  uint8_t dist[kDistanceCodes];
  uint8_t low[kLowDistanceCodes];
  uint8_t rep[kRepeatLengthCodes];
  uint32_t avgLiteral16;  // average literal cost in 1/16 bit

  // Guesses for the first block, before any table was sent.
  void setDefaults();
  // From the code lengths of the table just sent and the literal counts of its block.
  void setFrom(const uint8_t* lengths, const uint32_t* literalFreq);

  // The cheapest way to code a match of this length and distance from state
  // s; FormNone when no code can carry it.
  Form chooseForm(const RepState& s, uint32_t length, uint32_t distance, uint32_t* price,
                  int* repIndex) const;

  // The distance part of a length-and-distance code.
  uint32_t distancePrice(uint32_t distance) const {
    uint32_t d0 = distance - 1;
    int ds = distanceSlot(d0);
    int bits = distanceBits[ds];
    uint32_t pr = dist[ds];
    if (ds < 10) return pr + uint32_t(bits);
    return pr + uint32_t(bits > 4 ? bits - 4 : 0) + low[(d0 - distanceBase[ds]) & 15];
  }
};

// The decoder's recent distances after a match coded in this form.
inline void applyForm(RepState& s, Form form, int repIndex, uint32_t length, uint32_t distance) {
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

// Inline: the optimal parser asks for every length of every candidate.
inline Form Prices::chooseForm(const RepState& s, uint32_t length, uint32_t distance, uint32_t* price,
                        int* repIndex) const {
  uint32_t best = kInfinity;
  Form form = FormNone;
  if (s.lastLength != 0 && distance == s.lastDistance && length == s.lastLength) {
    best = main[258];
    form = FormLast;
  }
  if (length >= 2 && length <= 257) {
    for (int k = 0; k < 4; k++) {
      if (s.rep[k] != distance) continue;
      uint32_t v = length - 2;
      int slot = kLengthSlots.slot[v];
      uint32_t pr = main[259 + k] + rep[slot] + lengthBits[slot];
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
    uint32_t pr = main[263 + k] + shortDistanceBits[k];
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
    uint32_t pr = main[271 + slot] + lengthBits[slot] + dist[ds];
    if (ds < 10) {
      pr += uint32_t(bits);
    } else {
      pr += uint32_t(bits > 4 ? bits - 4 : 0) + low[(d0 - distanceBase[ds]) & 15];
    }
    if (pr < best) {
      best = pr;
      form = FormNormal;
    }
  }
  *price = best;
  return form;
}

}  // namespace lzenc
