// Hand-made packed LZ data for decoder tests. flatTables() sends a table in
// which every main symbol has a 9-bit code, every distance slot a 6-bit code
// and the low-distance and repeat-length symbols 5-bit codes, so each code is
// simply the symbol's number and fixtures can be written symbol by symbol.
// tables() sends any code lengths; symbols are then written with their
// canonical codes (shorter codes first, then by symbol number).
#pragma once
#include <cstring>
#include <vector>

#include "pack/bit_writer.h"
#include "unpack/lz_decoder.h"

class LzFixture {
 public:
  LzFixture() {
    buildDistanceTables();
    uint8_t lengths[kTableLengths];
    flatLengths(lengths);
    setCodes(lengths);
  }

  // Table header and the 404 lengths (as plain values against zeros). The
  // bit-length code gives all 20 symbols 5 bits. Until tables are sent,
  // symbols are written with the flat codes (a solid file's fixture goes on
  // with the tables of the file before).
  void flatTables() {
    uint8_t lengths[kTableLengths];
    flatLengths(lengths);
    tables(lengths);
  }
  // Lengths 0 (no code) to 15 for the 404 symbols, in the stream's order.
  void tables(const uint8_t* lengths) {
    w.alignToByte();
    w.put(0, 2);
    for (int i = 0; i < kBitLengthCodes; i++) w.put(5, 4);
    for (int i = 0; i < kTableLengths; i++) w.put(lengths[i], 5);
    setCodes(lengths);
    lastLow_ = 0;
    lowRepeatsLeft_ = 0;
  }
  // Symbols past the alphabet are written as 9 raw bits.
  void sym(int s) {
    if (s >= kMainCodes) w.put(uint32_t(s), 9);
    else put(s);
  }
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
    put(kMainCodes + slot);
    uint32_t extra = d0 - distanceBase[slot];
    int bits = distanceBits[slot];
    if (slot < 10) {
      w.put(extra, bits);
    } else {
      if (bits > 4) w.put(extra >> 4, bits - 4);
      if (lowRepeatsLeft_ > 0) {
        lowRepeatsLeft_--;  // the decoder takes the last low bits unasked
      } else if (lowRepeat) {
        put(kMainCodes + kDistanceCodes + 16);
        lowRepeatsLeft_ = 15;
      } else {
        put(kMainCodes + kDistanceCodes + int(extra & 15));
        lastLow_ = extra & 15;
      }
    }
  }
  // After a low-distance repeat code, the next 15 distances from slot 10 on
  // (distance - 1 >= 32) take their low four bits from the last ones sent.
  uint32_t lowRepeatsLeft() const { return lowRepeatsLeft_; }
  uint32_t lastLow() const { return lastLow_; }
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
    put(kMainCodes + kDistanceCodes + kLowDistanceCodes + k);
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

 private:
  static void flatLengths(uint8_t* lengths) {
    for (int i = 0; i < kTableLengths; i++)
      lengths[i] = uint8_t(i < kMainCodes ? 9 : i < kMainCodes + kDistanceCodes ? 6 : 5);
  }
  void setCodes(const uint8_t* lengths) {
    std::memcpy(lengths_, lengths, sizeof lengths_);
    int start = 0;
    for (int t = 0; t < 4; t++) {
      const int count = t == 0 ? kMainCodes : t == 1 ? kDistanceCodes : t == 2 ? kLowDistanceCodes
                                                                            : kRepeatLengthCodes;
      uint32_t code = 0;
      for (int len = 1; len < 16; len++) {
        for (int i = 0; i < count; i++)
          if (lengths[start + i] == len) codes_[start + i] = code++;
        code <<= 1;
      }
      start += count;
    }
  }
  // The code of symbol i of the 404 (main, distance, low distance, repeat).
  void put(int i) { w.put(codes_[i], lengths_[i]); }
  uint8_t lengths_[kTableLengths] = {};
  uint32_t codes_[kTableLengths] = {};
  uint32_t lastLow_ = 0;
  uint32_t lowRepeatsLeft_ = 0;
};
