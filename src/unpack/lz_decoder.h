// The LZ decoder of compression versions 29 and 36: a 4 MB sliding window
// filled from Huffman-coded literals and matches, read through a BitInput from
// the entry's packed bytes and delivered through the same UnpackIO. One
// decoder serves a whole run; in a solid archive it goes on from one file to
// the next with its window, tables and recent distances.
//
// PPMd blocks are decoded with the PpmModel member (lz_decoder_ppm.cpp), whose
// statistics also go on from file to file in a solid archive. Filter records
// queue filters (filter_records.h) that run when the window is flushed;
// lz_filters.cpp holds that part of the decoder.
#pragma once
#include <cstddef>
#include <cstdint>

#include "unpack/bit_input.h"
#include "unpack/filter_records.h"
#include "unpack/huffman_table.h"
#include "unpack/ppmd_model.h"
#include "unpack/unpack_io.h"

constexpr uint32_t kLzWindowSize = 0x400000;
constexpr uint32_t kLzWindowMask = kLzWindowSize - 1;

// Alphabet sizes and the layout of the 404 code lengths of one table set.
constexpr int kMainCodes = 299;
constexpr int kDistanceCodes = 60;
constexpr int kLowDistanceCodes = 17;
constexpr int kRepeatLengthCodes = 28;
constexpr int kBitLengthCodes = 20;
constexpr int kTableLengths = kMainCodes + kDistanceCodes + kLowDistanceCodes + kRepeatLengthCodes;

// The fixed tables shared by the decoder and the maker's encoder.
extern const uint8_t lengthBase[28];
extern const uint8_t lengthBits[28];
extern const uint8_t shortDistanceBase[8];
extern const uint8_t shortDistanceBits[8];
extern uint32_t distanceBase[kDistanceCodes];
extern uint8_t distanceBits[kDistanceCodes];
// Fills distanceBase/distanceBits once (also done by decodeFile).
void buildDistanceTables();

class LzDecoder : public BitInput {
 public:
  explicit LzDecoder(UnpackIO* stream);
  ~LzDecoder();
  LzDecoder(const LzDecoder&) = delete;
  LzDecoder& operator=(const LzDecoder&) = delete;

  // Allocates the window and resets the decoder. False when memory ran out
  // (the caller treats that as the fatal out-of-memory error).
  bool setWindow();
  // Decodes one file: versions 29 and 36 only, anything else does nothing.
  // Set destSize to the file's unpacked size first.
  void decodeFile(int version, bool solid);

  UnpackIO* inStream;
  uint64_t destSize = 0;
  uint64_t writtenSize = 0;

  // Decoder state, public for the PPMd and filter parts that extend it and
  // for tests.
  bool tablesRead = false;
  int blockType = 0;  // kBlockLz or kBlockPpm
  int ppmEscape = 2;
  HuffmanTable mainTable;
  HuffmanTable distanceTable;
  HuffmanTable lowDistanceTable;
  HuffmanTable repeatLengthTable;
  HuffmanTable bitLengthTable;
  uint32_t recentDistances[4] = {};
  uint32_t lastDistance = 0;
  uint32_t lastLength = 0;
  uint32_t writePos = 0;
  uint32_t flushedPos = 0;
  int32_t readTop = 0;
  int32_t readBorder = 0;
  uint8_t previousLengths[kTableLengths] = {};
  uint8_t* window = nullptr;
  int32_t lastLowDistance = 0;
  int32_t lowDistanceRepeats = 0;
  PpmModel ppm;
  PpmRangeDecoder ppmCoder;

  static constexpr int kBlockLz = 0;
  static constexpr int kBlockPpm = 1;

  void initDecoder(bool solid);
  bool refill();
  bool readTables();
  bool readEndOfBlock();
  void copyMatch(uint32_t length, uint32_t distance);
  void flushWindow();

  // Filters defined and pending; they carry over between solid files.
  FilterSet filters;
  // Reads one filter record whose bytes come from next(ctx), one byte (0 to
  // 255) per call, -1 when there are none: the flags byte, the length
  // bytes, then the record. For PPMd blocks, whose records come as symbols.
  bool readFilterRecord(int (*next)(void* ctx), void* ctx);

 private:
  void writeArea(uint32_t start, uint32_t end);
  void writeBounded(const uint8_t* bytes, uint32_t size);
  void decodeLoop();
  static constexpr uint32_t kRunPaused = 0xFFFFFFFFu;
  uint32_t decodeLzRun();
  uint32_t decodeLzFast(bool& ran);
  // The main and distance codes' direct lookups for the fast loop, with the
  // extra bits that follow a code merged in: (symbol << 16) | (extra bits
  // << 8) | (low bits follow << 7) | bits to skip (code and extra bits; 0:
  // the code is longer than the lookup, take the search). Only the lengths'
  // and the distances' own extra bits are merged, never the low distance
  // code that may follow. Rebuilt with the tables.
  uint32_t fastMain_[1 << HuffmanTable::kQuickBits];
  uint32_t fastDistance_[1 << HuffmanTable::kQuickBits];
  // The code lengths each table was last built from (0xFF: built from none,
  // as after a reset). A table set read again with some parts unchanged, as
  // between small solid files, rebuilds only the parts that changed.
  uint8_t builtLengths_[kTableLengths];
  uint8_t builtBitLengths_[kBitLengthCodes];
  void forgetBuiltTables();
  int readLengthsFast(uint8_t* table);
  void buildTables(const uint8_t* table);

  // PPMd blocks (lz_decoder_ppm.cpp). A block start reads the block header
  // and starts or continues the model; a symbol that cannot be decoded
  // resets the model to its minimal state and ends the file's data.
  bool startPpmBlock();
  int decodePpmSymbol();
  // The PPMd part of the main loop: plain literals go straight into the
  // window while the outer loop's checks pass. Returns the escape or -1 for
  // the outer loop to handle, or kPpmRunPaused when it must refill or flush.
  static constexpr int kPpmRunPaused = -2;
  int decodePpmRun();
  void resetPpmModel();
  bool ppmMinimal_ = false;  // the model is the fresh minimal one

  bool readFilterFromBits();
  bool readFilterFromPpm();
  void discardFilters() { filters.discardAll(); }
  bool addFilterRecord(uint8_t firstByte, const uint8_t* record, uint32_t length);
  void flushWithFilters();
  // Flushes when a copy of length bytes would reach flushedPos: a match that
  // fills the free space exactly would otherwise leave a full window that
  // looks empty, and a long PPMd match would overwrite unflushed bytes.
  void flushBeforeFilling(uint32_t length);
};
