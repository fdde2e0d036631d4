// Inside the LZ compressor: the stages and the token buffer between them.
// The match finder (lz_match_finder) feeds the parsers (lz_parsers), which
// price their choices (lz_prices) and commit tokens here; full segments of
// tokens are grouped into blocks and handed to the block writer
// (lz_block_writer), which builds the Huffman codes (huffman_code_builder).
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "pack/lz_block_writer.h"
#include "pack/lz_match_finder.h"
#include "pack/lz_prices.h"
#include "pack/lz_symbols.h"

class LzEncoderImpl {
 public:
  explicit LzEncoderImpl(int level);

  void beginFile(bool solid);
  void write(const uint8_t* data, size_t size, std::vector<uint8_t>& out);
  void finishFile(std::vector<uint8_t>& out);
  // A filter record whose block starts with the next byte written.
  void addFilterRecord(std::vector<uint8_t> record);
  void setMatchPenalty(uint32_t bits);
  void handOver(std::vector<uint8_t>& out);
  void addHistory(const uint8_t* data, size_t size);
  uint64_t literals() const { return literals_; }
  uint64_t matches() const { return matches_; }

 private:
  // A point in the input where a filter block starts or the match penalty
  // changes; no match crosses it.
  struct Boundary {
    uint64_t at;      // input offset
    uint32_t record;  // index in records_, or kNoRecord
    uint32_t penalty;  // the match penalty from here on
  };
  static constexpr uint32_t kNoRecord = UINT32_MAX;
  // Commits the records whose blocks start at pos, takes the match penalty
  // in effect there, and points the match finder's stop at the next
  // boundary.
  void commitDueFilters(size_t pos);
  void updateStop();

  struct Node {
    uint32_t price;
    uint32_t length;    // 0: reached by a literal
    uint32_t distance;
    uint32_t from;
    lzenc::RepState state;
  };
  struct Candidate {
    uint32_t length = 0;
    uint32_t distance = 0;
    int32_t gain = 0;  // 1/16 bit saved against literals
  };

  void resetAll();

  // Parsers (lz_parsers.cpp): commit tokens for the input up to limit.
  void parse(size_t limit);
  Candidate bestAt(size_t p);
  void parseOptimalChunk(size_t limit);
  void relax(uint32_t to, uint32_t price, const Node& from, uint32_t fromIndex, uint32_t length,
             uint32_t distance, lzenc::Form form, int repIndex);

  // Token buffer and block split (lz_encoder.cpp).
  void commitLiteral(uint8_t byte) {
    lzenc::Token t{byte, 0, byte, lzenc::FormLiteral, 0};
    tokens_.push_back(t);
    segmentFreq_.main[byte]++;
    literals_++;
  }
  void commitMatch(size_t p, uint32_t length, uint32_t distance);
  // Called after each parse step: closes a segment when it is full and
  // decides whether the open block takes it or a new block starts.
  void afterCommit() {
    if (tokens_.size() - segmentStart_ < lzenc::kSegmentTokens) return;
    closeSegment();
  }
  void closeSegment();
  bool splitPays() const;
  void emitBlocksBefore(size_t count);

  lzenc::LevelParams p_;
  lzenc::MatchFinder finder_;
  lzenc::Prices prices_;
  lzenc::BlockWriter blocks_;

  lzenc::RepState state_;
  std::vector<lzenc::Token> tokens_;
  size_t segmentStart_ = 0;
  lzenc::Freq blockFreq_, segmentFreq_;
  std::vector<Node> nodes_;
  std::vector<uint32_t> path_;
  std::deque<Boundary> boundaries_;
  uint32_t matchPenalty_ = 0;    // bits, where the parse is
  uint32_t penaltyWanted_ = 0;   // bits, where the input has been written up to
  std::vector<std::vector<uint8_t>> records_;
  uint64_t literals_ = 0;  // tokens committed since beginFile()
  uint64_t matches_ = 0;
};
