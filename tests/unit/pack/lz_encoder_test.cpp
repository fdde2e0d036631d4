#include "pack/lz_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <random>
#include <string>

#include "pack/lz_match_finder.h"
#include "pack/lz_symbols.h"
#include "unpack/lz_decoder.h"
#include "unit/unpack/memory_io.h"

namespace {

std::vector<uint8_t> readFile(const std::string& path, size_t limit) {
  std::vector<uint8_t> data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return data;
  data.resize(limit);
  data.resize(std::fread(data.data(), 1, limit, f));
  std::fclose(f);
  return data;
}

// Files of one folder, concatenated up to limit bytes.
std::vector<uint8_t> readFolder(const std::string& dir, const char* suffix, size_t limit) {
  std::vector<uint8_t> data;
  DIR* d = opendir(dir.c_str());
  if (!d) return data;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > std::strlen(suffix) && n.compare(n.size() - std::strlen(suffix), std::string::npos, suffix) == 0)
      names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    if (data.size() >= limit) break;
    std::vector<uint8_t> part = readFile(dir + "/" + n, limit - data.size());
    data.insert(data.end(), part.begin(), part.end());
  }
  return data;
}

// Words from a small vocabulary: compressible text with long-range repeats.
std::vector<uint8_t> words(size_t size, uint32_t seed) {
  static const char* vocab[] = {"window ", "table ", "the ", "of ", "match ", "length ",
                                "distance ", "symbol ", "block ", "file\n", "solid ", "code "};
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  while (out.size() < size) {
    const char* w = vocab[rng() % 12];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  out.resize(size);
  return out;
}

struct Sample {
  std::string name;
  std::vector<uint8_t> data;
};

const std::vector<Sample>& samples() {
  static std::vector<Sample> all = [] {
    std::vector<Sample> s;
    s.push_back({"source", readFolder("/usr/include", ".h", 96 * 1024)});
    s.push_back({"executable", readFile("/bin/ls", 96 * 1024)});
    std::vector<uint8_t> gz = readFolder("/usr/share/doc/gzip", ".gz", 32 * 1024);
    if (gz.empty()) gz = readFolder("/usr/share/doc/bash", ".gz", 32 * 1024);
    s.push_back({"compressed", gz});
    s.push_back({"text", words(64 * 1024, 1)});
    s.push_back({"zeros", std::vector<uint8_t>(100 * 1024, 0)});
    std::mt19937 rng(3);
    std::vector<uint8_t> random(32 * 1024);
    for (auto& b : random) b = uint8_t(rng());
    s.push_back({"random", random});
    for (size_t n : {0, 1, 2, 3, 5, 17}) s.push_back({"tiny" + std::to_string(n), words(n, 9)});
    return s;
  }();
  return all;
}

std::vector<uint8_t> decodeOne(LzDecoder& d, MemoryIO& io, const std::vector<uint8_t>& packed,
                               size_t size, bool solid) {
  io.setPacked(packed);
  io.out.clear();
  d.destSize = size;
  d.decodeFile(kLzVersion, solid);
  return io.out;
}

// Packs data as one file at level, fed in pieces of the given size, and
// returns what a fresh decoder makes of it (empty if it has no window).
std::vector<uint8_t> roundTripInPieces(int level, const std::vector<uint8_t>& data, size_t piece) {
  LzEncoder enc(level);
  std::vector<uint8_t> packed;
  enc.beginFile(false);
  for (size_t at = 0; at < data.size(); at += piece)
    enc.write(data.data() + at, std::min(piece, data.size() - at), packed);
  enc.finishFile(packed);
  MemoryIO io(packed);
  LzDecoder dec(&io);
  if (!dec.setWindow()) return {};
  dec.destSize = data.size();
  dec.decodeFile(kLzVersion, false);
  return io.out;
}

// The encoder finds slots by arithmetic, not by searching the tables: its
// answers at the slot edges, worked out from the format.
TEST(LzEncoder, SlotsOfDistancesAndLengthsAtTheirEdges) {
  const struct {
    uint32_t d0;  // distance - 1
    int slot;
  } distances[] = {{0, 0},        {3, 3},        {4, 4},        {5, 4},        {6, 5},
                   {7, 5},        {8, 6},        {11, 6},       {12, 7},       {255, 15},
                   {256, 16},     {98303, 32},   {98304, 33},   {131071, 33},  {131072, 34},
                   {196607, 34},  {196608, 35},  {1048575, 47}, {1048576, 48}, {1310719, 48},
                   {1310720, 49}, {4194303, 59}};
  for (const auto& d : distances) EXPECT_EQ(lzenc::distanceSlot(d.d0), d.slot) << d.d0;
  const struct {
    uint32_t value;  // length above the form's minimum
    int slot;
  } lengths[] = {{0, 0}, {7, 7}, {8, 8}, {9, 8}, {10, 9}, {15, 11}, {16, 12}, {19, 12},
                 {20, 13}, {63, 19}, {64, 20}, {127, 23}, {128, 24}, {223, 26}, {224, 27}, {255, 27}};
  for (const auto& l : lengths) EXPECT_EQ(lzenc::kLengthSlots.slot[l.value], l.slot) << l.value;
  const struct {
    uint32_t d0;
    int slot;
  } shorts[] = {{0, 0}, {3, 0}, {4, 1}, {7, 1}, {8, 2}, {15, 2}, {16, 3}, {31, 3},
                {32, 4}, {63, 4}, {64, 5}, {127, 5}, {128, 6}, {191, 6}, {192, 7}, {255, 7}};
  for (const auto& s : shorts) EXPECT_EQ(lzenc::shortSlot(s.d0), s.slot) << s.d0;
  // Far distances need longer matches: 3 below 8192, 4 below 262144, then 5.
  EXPECT_EQ(lzenc::minNormalLength(8191), 3u);
  EXPECT_EQ(lzenc::minNormalLength(8192), 4u);
  EXPECT_EQ(lzenc::minNormalLength(262143), 4u);
  EXPECT_EQ(lzenc::minNormalLength(262144), 5u);
}

TEST(LzEncoder, RoundTripsEveryKindAtEveryLevel) {
  for (int level = kLzMinLevel; level <= kLzMaxLevel; level++) {
    LzEncoder enc(level);
    MemoryIO io({});
    LzDecoder dec(&io);
    ASSERT_TRUE(dec.setWindow());
    for (const Sample& s : samples()) {
      std::vector<uint8_t> packed = enc.encodeFile(s.data.data(), s.data.size(), false);
      EXPECT_EQ(decodeOne(dec, io, packed, s.data.size(), false), s.data)
          << s.name << " at level " << level;
      if (s.name == "zeros") {
        EXPECT_LT(packed.size(), 200u) << level;
      }
      if (s.name == "random") {
        EXPECT_LT(packed.size(), s.data.size() + 200) << level;
      }
    }
  }
}

// One solid stream of every kind, then the same files as separate streams,
// decoded through small reads so the input refills at odd places.
TEST(LzEncoder, SolidStreamsCarryWindowAndTables) {
  for (int level : {1, 3, 5}) {
    LzEncoder enc(level);
    MemoryIO io({}, 7);
    LzDecoder dec(&io);
    ASSERT_TRUE(dec.setWindow());
    size_t solidTotal = 0;
    bool first = true;
    for (int pass = 0; pass < 2; pass++) {
      for (const Sample& s : samples()) {
        std::vector<uint8_t> packed = enc.encodeFile(s.data.data(), s.data.size(), !first);
        solidTotal += packed.size();
        EXPECT_EQ(decodeOne(dec, io, packed, s.data.size(), !first), s.data)
            << s.name << " pass " << pass << " level " << level;
        first = false;
      }
    }
    // The second pass repeats every file: it costs a small part of the first.
    size_t plain = 0;
    for (const Sample& s : samples()) plain += enc.encodeFile(s.data.data(), s.data.size(), false).size();
    EXPECT_LT(solidTotal, plain + plain / 10) << level;
  }
}

TEST(LzEncoder, SmallSimilarFilesShareTablesInSolidMode) {
  LzEncoder enc(3), alone(3);
  size_t solid = 0, separate = 0;
  for (int i = 0; i < 20; i++) {
    std::vector<uint8_t> f = words(300, uint32_t(100 + i));
    solid += enc.encodeFile(f.data(), f.size(), i > 0).size();
    separate += alone.encodeFile(f.data(), f.size(), false).size();
  }
  // Each separate file carries a whole table; solid ones mostly reuse one.
  EXPECT_LT(solid * 3, separate * 2);
}

// Small files of varied text (slices of real headers, 200 to 1,200 bytes):
// a table fitted to one of them alone seldom holds every symbol of the next,
// so each would send its own, often larger than its symbols. Solid, they
// must cost little more than the same bytes as one file, and decode.
TEST(LzEncoder, SmallVariedFilesKeepTablesInSolidMode) {
  const std::vector<uint8_t>& source = samples()[0].data;
  ASSERT_GT(source.size(), 64u * 1024);
  std::mt19937 rng(5);
  std::vector<std::vector<uint8_t>> files;
  std::vector<uint8_t> joined;
  for (int i = 0; i < 150; i++) {
    size_t n = 200 + rng() % 1000, at = rng() % (source.size() - n);
    files.emplace_back(source.begin() + long(at), source.begin() + long(at + n));
    joined.insert(joined.end(), files.back().begin(), files.back().end());
  }
  LzEncoder enc(3);
  MemoryIO io({}, 5);
  LzDecoder dec(&io);
  ASSERT_TRUE(dec.setWindow());
  size_t solid = 0;
  for (size_t i = 0; i < files.size(); i++) {
    std::vector<uint8_t> packed = enc.encodeFile(files[i].data(), files[i].size(), i > 0);
    solid += packed.size();
    ASSERT_EQ(decodeOne(dec, io, packed, files[i].size(), i > 0), files[i]) << i;
  }
  size_t one = LzEncoder(3).encodeFile(joined.data(), joined.size(), false).size();
  // About 16 bytes a file over one stream (a table each cost 50 to 100).
  EXPECT_LT(solid, one + files.size() * 16) << "one stream " << one << ", solid " << solid;
}

TEST(LzEncoder, DataLargerThanTheWindowFedInPieces) {
  // A block that comes back 3.4 MB later, inside a stream longer than the
  // window, so far distances and the window's wrap both occur.
  std::vector<uint8_t> a = words(300 * 1024, 11);
  std::vector<uint8_t> data = a;
  std::vector<uint8_t> mid = words(3100 * 1024, 12);
  data.insert(data.end(), mid.begin(), mid.end());
  data.insert(data.end(), a.begin(), a.end());
  std::vector<uint8_t> tail = words(900 * 1024, 13);
  data.insert(data.end(), tail.begin(), tail.end());
  ASSERT_GT(data.size(), size_t(kLzWindowSize));

  EXPECT_TRUE(roundTripInPieces(2, data, 100000) == data);
}

// Four-byte words drawn at random from 256 random ones: nearly every word
// can be a short match, none is long.
std::vector<uint8_t> shortRepeats(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  uint8_t vocab[256][4];
  for (auto& w : vocab)
    for (uint8_t& b : w) b = uint8_t(rng());
  std::vector<uint8_t> out;
  while (out.size() < size) {
    const uint8_t* w = vocab[rng() % 256];
    out.insert(out.end(), w, w + 4);
  }
  out.resize(size);
  return out;
}

// A penalty holds for the bytes written after it is set and until it
// changes: the part under a prohibitive one goes out as literals, nearly its
// own size, and the rest keeps its matches. Every stream decodes exactly, and
// the next file starts without one.
TEST(LzEncoder, MatchPenaltyHoldsFromWhereItIsSetUntilChanged) {
  const std::vector<uint8_t> data = shortRepeats(256 * 1024, 4);
  const size_t n = data.size();
  struct Case {
    size_t from, to;  // the penalised bytes
  };
  const Case cases[] = {{0, 0}, {n / 2, 3 * n / 4}, {n / 2, n}, {0, n}};
  for (int level : {1, 3}) {
    LzEncoder enc(level);
    MemoryIO io({});
    LzDecoder dec(&io);
    ASSERT_TRUE(dec.setWindow());
    size_t sizes[4];
    for (int c = 0; c < 4; c++) {
      std::vector<uint8_t> packed;
      enc.beginFile(false);
      const size_t cuts[] = {cases[c].from, cases[c].to, n};
      size_t at = 0;
      for (int k = 0; k < 3; k++) {
        enc.write(data.data() + at, cuts[k] - at, packed);
        at = cuts[k];
        enc.setMatchPenalty(k == 0 && cases[c].to > cases[c].from ? 1000 : 0);
      }
      enc.finishFile(packed);
      sizes[c] = packed.size();
      EXPECT_EQ(decodeOne(dec, io, packed, n, false), data) << "case " << c << " level " << level;
    }
    EXPECT_LT(sizes[0], n * 3 / 4) << level;
    EXPECT_LT(sizes[0] + n / 10, sizes[1]) << level;
    EXPECT_LT(sizes[1] + n / 10, sizes[2]) << level;
    EXPECT_LT(sizes[2] + n / 5, sizes[3]) << level;
    EXPECT_GT(sizes[3], n * 95 / 100) << level;
    // The last case left its penalty set; a new file does not keep it.
    EXPECT_EQ(enc.encodeFile(data.data(), n, false).size(), sizes[0]) << level;
  }
}

// The finder looks at as many earlier positions with the same four bytes as
// the level says, nearest first: a long match behind that many decoys is
// out of its sight, one fewer is not.
TEST(LzMatchFinder, SearchesAsDeepAsTheLevel) {
  std::mt19937 rng(5);
  auto randomBytes = [&](size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
  };
  const std::vector<uint8_t> target = randomBytes(100);
  for (int level : {kLzTrialLevel, 1, 2, 3, 4, 5}) {
    const int depth = lzenc::kLevels[level].chainDepth;
    for (int decoys : {depth - 1, depth}) {
      // The target, decoys sharing its first four bytes, the target again.
      std::vector<uint8_t> data = target;
      for (int k = 0; k < decoys; k++) {
        std::vector<uint8_t> d = randomBytes(60);
        std::copy(target.begin(), target.begin() + 4, d.begin());
        data.insert(data.end(), d.begin(), d.end());
      }
      const size_t at = data.size();
      data.insert(data.end(), target.begin(), target.end());
      lzenc::MatchFinder f(lzenc::kLevels[level]);
      f.reset();
      ASSERT_EQ(f.append(data.data(), data.size()), data.size());
      f.insertUpTo(at);
      lzenc::Match m[lzenc::kMaxMatch], shortMatch;
      const int n = f.findMatches(at, m, &shortMatch);
      const bool found = n > 0 && m[n - 1].distance == at && m[n - 1].length >= 40;
      EXPECT_EQ(found, decoys < depth) << "level " << level << ", " << decoys << " decoys";
    }
  }
}

// An encoder that packed other files first gives the bytes a new one gives:
// after a small file (whose positions are cleared one by one) and after a
// large one (whose tables are cleared whole).
TEST(LzEncoder, ReusedEncoderForgetsEarlierFiles) {
  const std::vector<uint8_t> file = words(60000, 21);
  for (int level : {kLzTrialLevel, 1, 3, 5}) {
    const std::vector<uint8_t> fresh = LzEncoder(level).encodeFile(file.data(), file.size(), false);
    for (size_t before : {size_t(3000), size_t(400000)}) {
      // The same words, so that stale positions would point at matches.
      const std::vector<uint8_t> earlier = words(before, 21);
      LzEncoder enc(level);
      enc.encodeFile(earlier.data(), earlier.size(), false);
      EXPECT_TRUE(enc.encodeFile(file.data(), file.size(), false) == fresh) << level << " " << before;
    }
  }
}

// More than the history buffer holds: it slides, and matches reach back
// across the slide.
TEST(LzEncoder, StreamLongerThanTheHistoryBuffer) {
  std::vector<uint8_t> data = words(8 * 1024 * 1024 + 300000, 31);
  const std::vector<uint8_t> again(data.end() - 3000000, data.end() - 2000000);
  data.insert(data.end(), again.begin(), again.end());
  EXPECT_TRUE(roundTripInPieces(1, data, 1 << 20) == data);
}

TEST(LzEncoder, HigherLevelsCompressBetter) {
  const Sample& src = samples()[0];
  ASSERT_FALSE(src.data.empty());
  size_t fast = LzEncoder(1).encodeFile(src.data.data(), src.data.size(), false).size();
  size_t best = LzEncoder(5).encodeFile(src.data.data(), src.data.size(), false).size();
  EXPECT_LT(best, fast);
  EXPECT_LT(best * 4, src.data.size());
}

// Damaged packed data may decode to wrong bytes but must end, never write
// more than the file's size, and never touch memory outside the decoder.
TEST(LzDecoder, CorruptAndTruncatedDataEndsSafely) {
  std::vector<uint8_t> data = samples()[0].data;
  std::vector<uint8_t> exe = samples()[1].data;
  data.insert(data.end(), exe.begin(), exe.end());
  std::vector<uint8_t> packed = LzEncoder(3).encodeFile(data.data(), data.size(), false);
  MemoryIO io({});
  LzDecoder dec(&io);
  ASSERT_TRUE(dec.setWindow());
  std::mt19937 rng(5);
  int damaged = 0;
  for (int trial = 0; trial < 300; trial++) {
    std::vector<uint8_t> bad = packed;
    size_t at = rng() % bad.size();
    switch (trial % 3) {
      case 0: bad.resize(at); break;
      case 1: bad[at] ^= uint8_t(1 + rng() % 255); break;
      default:
        for (size_t i = at; i < std::min(bad.size(), at + 64); i++) bad[i] = uint8_t(rng());
    }
    std::vector<uint8_t> out = decodeOne(dec, io, bad, data.size(), trial % 2 == 1);
    ASSERT_LE(out.size(), data.size());
    damaged += out != data;
  }
  EXPECT_GT(damaged, 200);
}

}  // namespace
