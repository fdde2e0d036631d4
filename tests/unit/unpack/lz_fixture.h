// Hand-made packed LZ data for decoder tests. flatTables() sends a table in
// which every main symbol has a 9-bit code, every distance slot a 6-bit code
// and the low-distance and repeat-length symbols 5-bit codes, so each code is
// simply the symbol's number and fixtures can be written symbol by symbol.
#pragma once
#include <vector>

#include "pack/bit_writer.h"
#include "unpack/lz_decoder.h"

class LzFixture {
 public:
  LzFixture() { buildDistanceTables(); }

  // Table header and the 404 lengths (as plain values against zeros). The
  // bit-length code gives all 20 symbols 5 bits.
  void flatTables() {
    w.alignToByte();
    w.put(0, 2);
    for (int i = 0; i < kBitLengthCodes; i++) w.put(5, 4);
    for (int i = 0; i < kTableLengths; i++) {
      int len = i < kMainCodes ? 9 : i < kMainCodes + kDistanceCodes ? 6 : 5;
      w.put(uint32_t(len), 5);
    }
  }
  void sym(int s) { w.put(uint32_t(s), 9); }
  void literals(const char* text) {
    while (*text) sym(uint8_t(*text++));
  }
  // A match through the length and distance codes (symbols 271..298).
  void match(uint32_t length, uint32_t distance, bool lowRepeat = false) {
    uint32_t bonus = (distance >= 0x2000) + (distance >= 0x40000);
    uint32_t v = length - bonus - 3;
    int k = 27;
    while (lengthBase[k] > v) k--;
    sym(271 + k);
    w.put(v - lengthBase[k], lengthBits[k]);
    uint32_t d0 = distance - 1;
    int slot = kDistanceCodes - 1;
    while (distanceBase[slot] > d0) slot--;
    w.put(uint32_t(slot), 6);
    uint32_t extra = d0 - distanceBase[slot];
    int bits = distanceBits[slot];
    if (slot < 10) {
      w.put(extra, bits);
    } else {
      if (bits > 4) w.put(extra >> 4, bits - 4);
      w.put(lowRepeat ? 16 : extra & 15, 5);
    }
  }
  // Symbols 263..270: a 2-byte match within 256 bytes.
  void shortMatch(uint32_t distance) {
    uint32_t d0 = distance - 1;
    int k = 7;
    while (shortDistanceBase[k] > d0) k--;
    sym(263 + k);
    w.put(d0 - shortDistanceBase[k], shortDistanceBits[k]);
  }
  // Symbols 259..262: recent distance number index, then the length.
  void repeatMatch(int index, uint32_t length) {
    sym(259 + index);
    uint32_t v = length - 2;
    int k = 27;
    while (lengthBase[k] > v) k--;
    w.put(uint32_t(k), 5);
    w.put(v - lengthBase[k], lengthBits[k]);
  }
  void endOfFile(bool newTable = false) {
    sym(256);
    w.put(0, 1);
    w.put(newTable ? 1 : 0, 1);
    w.alignToByte();
  }
  void endOfBlock() {
    sym(256);
    w.put(1, 1);
  }
  std::vector<uint8_t> take() {
    w.alignToByte();
    std::vector<uint8_t> out;
    w.takeBytes(out);
    return out;
  }

  BitWriter w;
};
