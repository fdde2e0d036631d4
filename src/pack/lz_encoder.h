// The maker's LZ compressor: produces the packed data the module's LzDecoder
// reads (format version 29). A 4 MB window searched through hash buckets,
// greedy or lazy parsing at levels 1 and 2 and a price-driven optimal parse
// from level 3 (the default) on, with shallower searches at the lower levels,
// the recent-distance, repeat-last and short-distance codes,
// 15-bit canonical Huffman tables sent whole or as differences to the last
// ones, new tables where the statistics change, and solid mode that carries
// the window, the tables and the recent distances from one file to the next.
//
// Use: beginFile(solid), write() the file's bytes in any pieces, finishFile().
// Packed bytes are appended to the caller's vector as they are ready. Each
// file's packed data stands alone (it starts and ends on a byte boundary);
// the archive's solid flag of a file must equal the solid argument given here.
//
// Memory: 8 MB of history, the hash buckets (1.5 MB at level 1, 8 MB at
// level 3, 10 MB at level 2, 32 MB at levels 4 and 5), up to one block of
// tokens.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

constexpr int kLzVersion = 29;  // the format version the maker writes
constexpr int kLzMinLevel = 1;
constexpr int kLzMaxLevel = 5;
constexpr int kLzDefaultLevel = 3;
// Not a method: level 2's parse with a hash table sized for samples of tens
// of kilobytes. The whole table stays in the cache where level 2's would
// miss on every position. (The filter choice no longer packs with it: its
// lazy parse misjudges filtered runs that the optimal levels pack larger.)
constexpr int kLzTrialLevel = 0;

class LzEncoderImpl;

class LzEncoder {
 public:
  explicit LzEncoder(int level = kLzDefaultLevel);
  ~LzEncoder();
  LzEncoder(const LzEncoder&) = delete;
  LzEncoder& operator=(const LzEncoder&) = delete;

  // Starts a file. Not solid: everything starts afresh. Solid: the file goes
  // on from the previous one's window and tables.
  void beginFile(bool solid);
  void write(const uint8_t* data, size_t size, std::vector<uint8_t>& out);
  void finishFile(std::vector<uint8_t>& out);
  // Sends a filter record (symbol 257): record holds the flags byte, the
  // length bytes and the record itself, whose block starts 0 bytes after
  // the write position. It goes out right before the next byte written, and
  // no match crosses that point.
  void addFilterRecord(std::vector<uint8_t> record);
  // Prices every match that starts at or after the next byte written this
  // many bits above what its codes cost, until the next call (beginFile()
  // sets 0). For filtered media a match of a few bytes costs the decoder far
  // more time than the literals it replaces, and saves little: with a
  // penalty the parse keeps them as literals.
  void setMatchPenalty(uint32_t bits);

  // Mixing coders in one solid stream. handOver() comes before a file that
  // another coder (PPMd) codes in the same stream: when the decoder holds LZ
  // tables it is told to read new ones, which the other coder's block header
  // then answers; the bytes go to out. addHistory() takes that file's bytes,
  // which land in the decoder's window all the same, so later matches may
  // reach into them. Between beginFile() and finishFile() neither is called.
  void handOver(std::vector<uint8_t>& out);
  void addHistory(const uint8_t* data, size_t size);

  // What the parse has emitted since beginFile(): literals and matches
  // (recent-distance and short codes included). The decoder's time goes
  // mostly to these two.
  struct ParseCounts {
    uint64_t literals = 0;
    uint64_t matches = 0;
  };
  ParseCounts parseCounts() const;

  // One whole file in one call.
  std::vector<uint8_t> encodeFile(const uint8_t* data, size_t size, bool solid);

 private:
  std::unique_ptr<LzEncoderImpl> impl_;
};
