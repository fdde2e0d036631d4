// The LZ compressor's block writer: codes a run of tokens as one block. It
// weighs the tables the decoder already holds against new ones (sent whole or
// as differences to the last), plans how the low bits of far distances go,
// builds the Huffman codes and writes the table and the tokens.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pack/bit_writer.h"
#include "pack/lz_prices.h"
#include "pack/lz_symbols.h"

namespace lzenc {

class BlockWriter {
 public:
  // Forgets the tables the decoder holds (a file that is not solid).
  void reset();
  // The next block is the first of a file; solid: it continues the stream
  // (the decoder keeps the tables of the file before).
  void beginFile(bool solid) {
    fileStart_ = true;
    solidFile_ = solid;
  }
  // Writes tokens [0, n) as one block, the last of the file when endOfFile;
  // may rewrite the tokens' low-distance modes. prices then follow the table
  // the block used.
  void emitBlock(Token* t, size_t n, bool endOfFile, Prices& prices);
  // Before another coder's block: when the decoder holds tables, ends their
  // (empty) block announcing new tables and pads to a whole byte; the next
  // LZ block then sends its tables.
  void handOver();
  // Pads the file's packed data to a whole byte.
  void alignToByte() { writer_.alignToByte(); }
  // The filter records that FormFilter tokens stand for (their bytes go out
  // after symbol 257).
  void setRecords(const std::vector<std::vector<uint8_t>>* records) { records_ = records; }
  // Moves the whole bytes written so far to out.
  void takeBytes(std::vector<uint8_t>& out) { writer_.takeBytes(out); }

 private:
  // The bit-length code symbols for lengths against base (differences).
  struct LengthCode {
    std::vector<uint8_t> symbols;
    std::vector<uint8_t> extra;
    uint8_t codeLengths[kBitLengthCodes];
    uint16_t codes[kBitLengthCodes];
    uint64_t bits;
  };

  void planLowDistances(Token* t, size_t n, int32_t lastLow, int32_t repeats, uint32_t* lowFreq,
                        int32_t* endLast, int32_t* endRepeats);
  uint64_t tokenBits(const Token* t, size_t n, const uint8_t* lens) const;
  static bool covers(const uint8_t* lens, const uint32_t* freq, int n);
  static void buildLengths(const uint32_t* freq, uint8_t* lens);
  static void planLengths(const uint8_t* lens, const uint8_t* base, LengthCode& lc);
  void writeLengths(const LengthCode& lc, bool keep);
  void writeTokens(const Token* t, size_t n);
  void putMain(int symbol) { writer_.put(mainCodes_[symbol], curLengths_[symbol]); }

  BitWriter writer_;
  uint8_t prevLengths_[kTableLengths];
  uint8_t curLengths_[kTableLengths];
  uint16_t mainCodes_[kMainCodes];
  uint16_t distCodes_[kDistanceCodes];
  uint16_t lowCodes_[kLowDistanceCodes];
  uint16_t repCodes_[kRepeatLengthCodes];
  bool decoderHasTables_ = false;
  bool fileStart_ = true;
  bool solidFile_ = false;
  // Recent blocks' symbol counts (times 16, a quarter forgotten per block),
  // over the four tables in stream order.
  uint32_t history_[kTableLengths];
  int32_t lastLowDistance_ = 0;
  int32_t lowDistanceRepeats_ = 0;
  const std::vector<std::vector<uint8_t>>* records_ = nullptr;
};

}  // namespace lzenc
