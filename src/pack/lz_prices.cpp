/*
 * Fills the bit prices the parsers use: fixed guesses before any table exists, then each symbol's
 * code length from the table just sent, plus the literal cost averaged over how often each literal
 * occurred.
 */
#include "pack/lz_prices.h"

namespace lzenc {

void Prices::setDefaults() {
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

void Prices::setFrom(const uint8_t* lengths, const uint32_t* literalFreq) {
  // A symbol with code length 0 still gets a finite price, so every form keeps a price the parse
  // can compare.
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
  // Example: three literals at 6 bits and one at 10 give 28 bits over 4, so avgLiteral16 = 28*16/4
  // = 112, seven bits.
  avgLiteral16 = total ? uint32_t(bits * 16 / total) : 8 * 16;
  if (avgLiteral16 < 16) avgLiteral16 = 16;
}

}  // namespace lzenc
