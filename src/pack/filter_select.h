// Which standard filter the maker applies to a file, and the filter records
// that carry it: x86 call/jump conversion for executables and DLLs, delta
// coding for tables of fixed-width records, pixel prediction for 24-bit
// bitmaps, sample prediction for PCM audio. Chosen by looking at the start of
// each file at -m3 and above, or forced or switched off by the -f switch.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pack/lz_encoder.h"
#include "unpack/standard_filters.h"

struct FilterOption {
  enum Mode { Auto, Off, Force };
  Mode mode = Auto;
  StandardFilterType type = FilterNone;  // Force: the filter
  uint32_t channels = 0;                 // Force DELTA: the record width; AUDIO:
                                         // bytes per sample frame; RGB: row bytes
};

// Parses the text after "-f": "-" (off), "e8", "e8e9", "delta:N" (N from
// 1 to 64), "rgb:W" (rows of W 24-bit pixels, W from 1 to 32768), "audio:N"
// (sample frames of N bytes, 1 to 32). False for anything else.
bool parseFilterOption(const std::string& text, FilterOption& out);

// The filter for one file and the part of it that is filtered.
struct FilterPlan {
  StandardFilterType type = FilterNone;
  uint64_t start = 0;  // file offsets of the filtered range
  uint64_t end = 0;
  uint32_t blockSize = 0;  // bytes per filter record
  uint32_t channels = 0;   // DELTA, AUDIO: R0; RGB: the row length in bytes
  // Bits the LZ parse adds to each match's price inside filtered blocks
  // (LzEncoder::setMatchPenalty).
  uint32_t matchPenalty = 0;
};

// How much of a file's start planFilter looks at, at most.
constexpr size_t kFilterHeadBytes = size_t(1) << 20;

// Looks at the first bytes of a file (head, at most the whole file) of
// fileSize bytes that the LZ encoder packs at level. Threads may plan side
// by side.
FilterPlan planFilter(const FilterOption& option, const uint8_t* head, size_t headSize,
                      uint64_t fileSize, int level = kLzDefaultLevel);

// Builds filter records and keeps the filter numbers the decoder has
// defined: a type's first record carries its code, later ones name it.
class FilterRecordWriter {
 public:
  // A stream the decoder starts afresh forgets every filter.
  void reset() { numbers_.clear(); }
  // Transforms block (file offset position) in place for the plan and returns
  // the record that undoes it, or an empty vector when this block is better
  // left alone (it would not come back exactly).
  std::vector<uint8_t> filterBlock(const FilterPlan& plan, uint8_t* block, uint32_t size,
                                   uint64_t position);

 private:
  std::vector<StandardFilterType> numbers_;  // index = filter number
};
