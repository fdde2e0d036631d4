#include "pack/filter_select.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "pack/bit_writer.h"
#include "pack/filter_code.h"
#include "pack/lz_encoder.h"
#include "pack/standard_programs.h"

namespace {

uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

// Blocks below the native routines' limits: in-place filters need the block
// below 0x3C000 bytes, the others twice the block below it.
constexpr uint32_t kX86Block = 0x3B000;
constexpr uint32_t kDeltaBlock = 0x1D000;

uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

// Widens [start, end) to take in [from, from + size).
void cover(uint64_t& start, uint64_t& end, uint64_t from, uint64_t size) {
  if (size == 0) return;
  if (start == end) {
    start = from;
    end = from + size;
    return;
  }
  if (from < start) start = from;
  if (from + size > end) end = from + size;
}

// An x86 or x86-64 executable or DLL (PE or ELF); codeStart/codeEnd get the
// file range of its code sections when the headers in h show them.
bool isX86Executable(const uint8_t* h, size_t n, uint64_t& codeStart, uint64_t& codeEnd) {
  codeStart = codeEnd = 0;
  if (n >= 0x40 && h[0] == 'M' && h[1] == 'Z') {
    uint32_t pe = le32(h + 0x3C);
    if (pe > n || n - pe < 24 || std::memcmp(h + pe, "PE\0\0", 4) != 0) return false;
    uint32_t machine = le16(h + pe + 4);
    if (machine != 0x14C && machine != 0x8664) return false;
    uint32_t sections = le16(h + pe + 6);
    uint64_t table = uint64_t(pe) + 24 + le16(h + pe + 20);
    for (uint32_t i = 0; i < sections && table + 40 * (i + 1) <= n; i++) {
      const uint8_t* sec = h + table + 40 * i;
      if (le32(sec + 36) & 0x20000020u) cover(codeStart, codeEnd, le32(sec + 20), le32(sec + 16));
    }
    return true;
  }
  if (n >= 0x34 && std::memcmp(h, "\x7f" "ELF", 4) == 0 && h[5] == 1) {
    uint32_t machine = le16(h + 18);
    if (machine != 3 && machine != 62) return false;
    const bool wide = h[4] == 2;
    if (wide && n < 0x40) return true;
    uint64_t phoff = wide ? le64(h + 0x20) : le32(h + 0x1C);
    uint32_t entry = le16(h + (wide ? 0x36 : 0x2A));
    uint32_t count = le16(h + (wide ? 0x38 : 0x2C));
    for (uint32_t i = 0; i < count; i++) {
      uint64_t at = phoff + uint64_t(entry) * i;
      if (entry < (wide ? 56u : 32u) || at > n || n - at < entry) break;
      const uint8_t* ph = h + at;
      uint32_t type = le32(ph);
      uint32_t flags = wide ? le32(ph + 4) : le32(ph + 24);
      uint64_t offset = wide ? le64(ph + 8) : le32(ph + 4);
      uint64_t size = wide ? le64(ph + 32) : le32(ph + 16);
      if (type == 1 && (flags & 1)) cover(codeStart, codeEnd, offset, size);
    }
    return true;
  }
  return false;
}

// A bottom-up or top-down 24-bit bitmap without compression whose rows hold
// whole pixels (the row length, padded to 4 bytes, a multiple of 3): the
// file range of its pixels and the row length.
bool isRgbBitmap(const uint8_t* h, size_t n, uint64_t& start, uint64_t& end, uint32_t& row) {
  if (n < 54 || h[0] != 'B' || h[1] != 'M' || le32(h + 14) < 40) return false;
  const int32_t width = int32_t(le32(h + 18));
  const int32_t height = int32_t(le32(h + 22));
  if (le16(h + 28) != 24 || le32(h + 30) != 0 || width <= 0 || width > 0x100000 || height == 0) {
    return false;
  }
  const uint64_t rowBytes = (uint64_t(width) * 3 + 3) & ~uint64_t(3);
  if (rowBytes % 3 != 0) return false;
  const uint64_t rows = height < 0 ? uint64_t(-int64_t(height)) : uint64_t(height);
  start = le32(h + 10);
  end = start + rowBytes * rows;
  row = uint32_t(rowBytes);
  return true;
}

// A WAVE file of integer PCM samples: the file range of its sample data and
// the bytes of one frame (all channels' samples of one instant).
bool isPcmWave(const uint8_t* h, size_t n, uint64_t& start, uint64_t& end, uint32_t& frame) {
  if (n < 12 || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0) return false;
  frame = 0;
  for (uint64_t at = 12; at + 8 <= n;) {
    const uint8_t* chunk = h + at;
    const uint64_t size = le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16 && at + 8 + 16 <= n) {
      const uint32_t tag = le16(chunk + 8);
      const uint32_t bits = le16(chunk + 22);
      if ((tag != 1 && tag != 0xFFFE) || bits % 8 != 0 || bits == 0 || bits > 32) return false;
      frame = le16(chunk + 20);
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (frame == 0 || frame > 32) return false;
      start = at + 8;
      end = start + size;
      return true;
    }
    at += 8 + size + (size & 1);
  }
  return false;
}

double entropy(const uint32_t* hist, uint32_t total) {
  double bits = 0;
  for (int i = 0; i < 256; i++) {
    if (hist[i]) bits -= hist[i] * std::log2(double(hist[i]) / total);
  }
  return total ? bits / total : 0;
}

// The record width whose byte differences are much more predictable than the
// bytes themselves, or 0.
uint32_t deltaWidth(const uint8_t* h, size_t n) {
  if (n < 4096) return 0;
  uint32_t hist[256] = {};
  for (size_t i = 0; i < n; i++) hist[h[i]]++;
  const double raw = entropy(hist, uint32_t(n));
  if (raw < 2.0) return 0;  // LZ does well on such data already
  double best = raw;
  uint32_t bestWidth = 0;
  static const uint32_t widths[] = {1, 2, 3, 4, 6, 8, 12, 16, 24, 32};
  for (uint32_t w : widths) {
    std::memset(hist, 0, sizeof hist);
    for (size_t i = w; i < n; i++) hist[uint8_t(h[i] - h[i - w])]++;
    double e = entropy(hist, uint32_t(n - w));
    if (e < best) {
      best = e;
      bestWidth = w;
    }
  }
  return best < 0.7 * raw ? bestWidth : 0;
}

// The trial's sample: kTrialSlices pieces of the range in the head, spread
// evenly over it (a picture or a sound may start unlike its rest), or all
// of it when it is small. Each piece starts on a multiple of align.
constexpr size_t kTrialBytes = 65536;
constexpr size_t kTrialSlices = 4;
constexpr size_t kTrialRange = size_t(1) << 20;

struct Piece {
  size_t at, size;
};

std::vector<Piece> trialSample(size_t size, size_t align) {
  if (size <= kTrialBytes) return {{0, size}};
  const size_t slice = kTrialBytes / kTrialSlices;
  const size_t step = (size - slice) / (kTrialSlices - 1);
  std::vector<Piece> pieces;
  for (size_t k = 0; k < kTrialSlices; k++) {
    const size_t at = k * step;
    pieces.push_back({at - at % align, slice});
  }
  return pieces;
}

// What a trial's parse costs the module to decode, in tenths of a
// nanosecond: fitted to the decoder's times on x86-64 over pictures and
// sound packed with and without their filters (a literal about 3 ns, a
// match 14 ns, each byte 0.2 ns, and each filtered byte 1.8 ns more for
// the audio filter, 1.5 ns for the picture filter). Only the ratio of two
// such costs is used.
uint64_t decodeCost(const LzEncoder::ParseCounts& counts, size_t bytes, StandardFilterType type) {
  uint64_t perByte = 2;
  if (type == FilterAudio) perByte += 18;
  if (type == FilterRgb) perByte += 15;
  return counts.literals * 30 + counts.matches * 140 + bytes * perByte;
}

struct Trial {
  size_t size = 0;    // packed bytes
  uint64_t cost = 0;  // decodeCost() of the parse
};

// Packs the range (the file's bytes from position on) with type applied as
// the plan would apply it, with the match penalty of its blocks: the
// spread sample of it (trialSample) or all of it in one piece. Each piece
// is filtered on its own, in the plan's blocks from its start: the media
// filters leave their blocks one channel after another, and a slice cut
// from a filtered block would hold some channels and not others. The
// filter records are left out, they are the same few bytes either way.
Trial trialPack(LzEncoder& lz, const FilterPlan& plan, StandardFilterType type, const uint8_t* range,
                size_t size, uint64_t position, bool spread) {
  // Sample frames stay whole; the other filters take any start.
  const size_t align = plan.type == FilterAudio && plan.channels ? plan.channels : 1;
  const std::vector<Piece> pieces = spread ? trialSample(size, align) : std::vector<Piece>{{0, size}};
  FilterPlan trial = plan;
  trial.type = type;
  std::vector<uint8_t> data;
  for (const Piece& piece : pieces) {
    const size_t first = data.size();
    data.insert(data.end(), range + piece.at, range + piece.at + piece.size);
    if (type == FilterNone) continue;
    FilterRecordWriter records;
    for (size_t at = 0; at < piece.size; at += trial.blockSize) {
      const uint32_t n = uint32_t(std::min<size_t>(trial.blockSize, piece.size - at));
      records.filterBlock(trial, data.data() + first + at, n, position + piece.at + at);
    }
  }
  std::vector<uint8_t> out;
  lz.beginFile(false);
  if (type != FilterNone) lz.setMatchPenalty(trial.matchPenalty);
  lz.write(data.data(), data.size(), out);
  lz.finishFile(out);
  Trial t;
  t.size = out.size();
  t.cost = decodeCost(lz.parseCounts(), data.size(), type);
  return t;
}

// An encoder of a level for one trial. The trial parses as the file will
// be parsed: the lazy parse of the low levels judges residues full of runs
// (smooth pictures) far smaller than the optimal parse packs them, and
// picked filters that made such files larger. Making an encoder costs far
// more than packing a sample (its tables are large), so encoders are kept
// when a trial ends and lent to the next; the maker's threads each borrow
// their own (a new one when all are out), and their trials run side by
// side: a trial over a MB takes a few tenths of a second, which the other
// threads spent waiting while one encoder served them all.
class TrialEncoder {
 public:
  explicit TrialEncoder(int level)
      : level_(level < kLzMinLevel || level > kLzMaxLevel ? kLzDefaultLevel : level) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      std::vector<std::unique_ptr<LzEncoder>>& idle = idle_[level_];
      if (!idle.empty()) {
        lz_ = std::move(idle.back());
        idle.pop_back();
      }
    }
    if (!lz_) lz_.reset(new LzEncoder(level_));
  }
  ~TrialEncoder() {
    std::lock_guard<std::mutex> hold(lock_);
    idle_[level_].push_back(std::move(lz_));
  }
  TrialEncoder(const TrialEncoder&) = delete;
  TrialEncoder& operator=(const TrialEncoder&) = delete;
  LzEncoder& get() { return *lz_; }

 private:
  static std::mutex lock_;
  static std::vector<std::unique_ptr<LzEncoder>> idle_[kLzMaxLevel + 1];
  const int level_;
  std::unique_ptr<LzEncoder> lz_;
};

std::mutex TrialEncoder::lock_;
std::vector<std::unique_ptr<LzEncoder>> TrialEncoder::idle_[kLzMaxLevel + 1];

// A media filter must pay for the time it adds to decoding: the fraction
// of the packed size it saves must reach this many times the fraction by
// which it slows decoding (0.15: a filter that halves the speed must save
// 15 %, one that costs a quarter more time 3.75 %). Synthetic speech, whose
// plain form repeats itself exactly over megabytes, gains 0.6 to 6 % from
// the audio filter and decodes at half the speed; the sound and pictures
// that gain 15 to 40 % decode at two thirds to nine tenths of it.
constexpr double kGainPerSlowdown = 0.15;
// The spread sample cannot see repeats farther apart than its slices: such
// speech gains 8 to 16 % on it, 0.15 to 0.25 times its slow-down. Below
// this bar a trial over the range in one piece (the first MB) decides;
// above it the sample's word stands (pictures and music clear it by far,
// and are spared the longer trial).
constexpr double kSpreadGainPerSlowdown = 0.6;

// Whether the filtered side (mine) of a trial over sampleSize bytes is
// smaller than the plain one (theirs) by more than chance: noise comes out
// a few bytes either way.
bool clearlySmaller(const Trial& mine, const Trial& theirs, size_t sampleSize) {
  return theirs.size > mine.size + sampleSize / 512;
}

// Whether the filtered side (mine) pays against the plain one (theirs) of
// a trial over sampleSize bytes, with gainPerSlowdown as the bar.
bool filterPays(const Trial& mine, const Trial& theirs, size_t sampleSize, double gainPerSlowdown) {
  if (!clearlySmaller(mine, theirs, sampleSize)) return false;
  const double gain = double(theirs.size - mine.size) / double(theirs.size);
  const double slower = theirs.cost ? double(mine.cost) / double(theirs.cost) - 1 : 0;
  return slower <= 0 || gain >= gainPerSlowdown * slower;
}

// Content found by its headers does not always gain from its filter (flat
// pictures, noisy sound, synthetic speech; executables with few calls or
// many jumps): packs a sample of the range the plan covers in the head each
// way and keeps the better.
void chooseByTrial(FilterPlan& plan, const uint8_t* head, size_t headSize, int level) {
  if (plan.start >= headSize) return;
  // The slices are spread over the first MB at most, however much of the
  // file the caller handed over: spread thinner they miss how the part
  // that decides a file's size is packed (a sound's loud start against its
  // long quiet end).
  const size_t size =
      size_t(std::min<uint64_t>(std::min<uint64_t>(plan.end, headSize) - plan.start, kTrialRange));
  if (size < 4096) return;
  const uint8_t* range = head + plan.start;
  TrialEncoder borrowed(level);
  LzEncoder& lz = borrowed.get();
  const size_t sampleSize = std::min(size, kTrialBytes);
  if (plan.type == FilterE8) {
    // E8E9 takes the place of E8 only when it does better still; code
    // decodes about as fast either way.
    const Trial calls = trialPack(lz, plan, FilterE8, range, size, plan.start, true);
    const Trial jumps = trialPack(lz, plan, FilterE8E9, range, size, plan.start, true);
    if (jumps.size < calls.size) plan.type = FilterE8E9;
    return;
  }
  const Trial mine = trialPack(lz, plan, plan.type, range, size, plan.start, true);
  const Trial theirs = trialPack(lz, plan, FilterNone, range, size, plan.start, true);
  const bool whole = size <= kTrialBytes;  // the sample is the whole range
  if (filterPays(mine, theirs, sampleSize, whole ? kGainPerSlowdown : kSpreadGainPerSlowdown)) return;
  if (whole || !clearlySmaller(mine, theirs, sampleSize)) {
    plan.type = FilterNone;
    return;
  }
  // A gain too small for the spread sample to vouch for: judged again on
  // the range in one piece, where the plain side finds its long repeats.
  const Trial mineWhole = trialPack(lz, plan, plan.type, range, size, plan.start, false);
  const Trial theirsWhole = trialPack(lz, plan, FilterNone, range, size, plan.start, false);
  if (!filterPays(mineWhole, theirsWhole, size, kGainPerSlowdown)) plan.type = FilterNone;
}

// The match penalty for data in a filter's blocks. The residues of the
// media filters hold many short repeats; taken as 3- and 4-byte matches they
// make the decoder slower than the unfiltered data by far, and with a table
// fitted to the literals that remain they save less than the parse thinks:
// with these penalties the output comes out smaller as well (measured on
// ImageMagick pictures and sox sound). Delta-coded tables decode faster
// than their unfiltered form as they are and lose size with a penalty, and
// executable code keeps its matches.
uint32_t matchPenaltyFor(StandardFilterType type) {
  switch (type) {
    case FilterRgb: return 16;
    case FilterAudio: return 4;
    default: return 0;
  }
}

}  // namespace

bool parseFilterOption(const std::string& text, FilterOption& out) {
  out = FilterOption();
  if (text == "-") {
    out.mode = FilterOption::Off;
    return true;
  }
  out.mode = FilterOption::Force;
  if (text == "e8") {
    out.type = FilterE8;
    return true;
  }
  if (text == "e8e9") {
    out.type = FilterE8E9;
    return true;
  }
  struct Counted {
    const char* prefix;
    StandardFilterType type;
    uint32_t limit;
  };
  static const Counted counted[] = {{"delta:", FilterDelta, 64}, {"rgb:", FilterRgb, 32768},
                                    {"audio:", FilterAudio, 32}};
  for (const Counted& c : counted) {
    const size_t at = std::strlen(c.prefix);
    if (text.compare(0, at, c.prefix) != 0) continue;
    if (text.size() == at || text.size() > at + 5) return false;
    uint32_t n = 0;
    for (size_t i = at; i < text.size(); i++) {
      if (text[i] < '0' || text[i] > '9') return false;
      n = n * 10 + uint32_t(text[i] - '0');
    }
    if (n < 1 || n > c.limit) return false;
    out.type = c.type;
    out.channels = c.type == FilterRgb ? 3 * n : n;
    return true;
  }
  return false;
}

FilterPlan planFilter(const FilterOption& option, const uint8_t* head, size_t headSize,
                      uint64_t fileSize, int level) {
  FilterPlan plan;
  if (option.mode == FilterOption::Off || fileSize < 1024) return plan;
  StandardFilterType type = FilterNone;
  uint32_t channels = 0;
  uint64_t codeStart = 0, codeEnd = 0;
  if (option.mode == FilterOption::Force) {
    type = option.type;
    channels = option.channels;
  } else if (isX86Executable(head, headSize, codeStart, codeEnd)) {
    // Calls alone: on compiled code the jump targets gain less than the
    // false hits cost (measured on mingw-w64 DLLs and ELF libraries).
    type = FilterE8;
  } else if (isRgbBitmap(head, headSize, codeStart, codeEnd, channels)) {
    type = FilterRgb;
  } else if (isPcmWave(head, headSize, codeStart, codeEnd, channels)) {
    type = FilterAudio;
  } else if ((channels = deltaWidth(head, headSize)) != 0) {
    type = FilterDelta;
  }
  if (type == FilterNone) return plan;
  plan.type = type;
  plan.start = 0;
  plan.end = fileSize;
  if (codeEnd > codeStart && codeStart < fileSize) {
    // Only the code, the pixels or the samples: headers, data and debug
    // information gain nothing from it.
    plan.start = codeStart;
    plan.end = codeEnd < fileSize ? codeEnd : fileSize;
  }
  plan.channels = channels;
  plan.matchPenalty = matchPenaltyFor(type);
  if (type == FilterE8 || type == FilterE8E9) {
    plan.blockSize = kX86Block;
  } else if (type == FilterRgb && channels > kDeltaBlock) {
    // Rows longer than a block: each block is predicted from the left only.
    plan.blockSize = kDeltaBlock - kDeltaBlock % 3;
  } else {
    // Whole rows or frames in each block.
    plan.blockSize = kDeltaBlock - kDeltaBlock % channels;
  }
  if (option.mode == FilterOption::Auto && type != FilterDelta) chooseByTrial(plan, head, headSize, level);
  if (plan.type == FilterNone) return FilterPlan();
  return plan;
}

std::vector<uint8_t> FilterRecordWriter::filterBlock(const FilterPlan& plan, uint8_t* block,
                                                     uint32_t size, uint64_t position) {
  const std::vector<uint8_t>& code = standardProgramCode(plan.type);
  if (code.empty()) return {};
  uint32_t redOffset = 0;
  if (plan.type == FilterE8 || plan.type == FilterE8E9) {
    // The decoder's routine sees the low 32 bits of the file position.
    if (size < 4 || size >= 0x3C000) return {};
    const bool e9 = plan.type == FilterE8E9;
    std::vector<uint8_t> original(block, block + size);
    x86Encode(block, size, uint32_t(position), e9);
    std::vector<uint8_t> check(block, block + size);
    x86Decode(check.data(), size, uint32_t(position), e9);
    if (check != original) {
      std::memcpy(block, original.data(), size);
      return {};
    }
  } else if (plan.type == FilterDelta || plan.type == FilterAudio) {
    // The programs the records carry do what the native routines do for
    // blocks of at least one byte per channel.
    if (size < plan.channels || size >= 0x1E000 || plan.channels == 0) return {};
    std::vector<uint8_t> encoded(size);
    if (plan.type == FilterDelta) deltaEncode(block, encoded.data(), size, plan.channels);
    else audioEncode(block, encoded.data(), size, plan.channels);
    std::memcpy(block, encoded.data(), size);
  } else if (plan.type == FilterRgb) {
    // The program needs a byte of each colour and a row of whole pixels.
    if (size < 3 || size >= 0x1E000 || plan.channels == 0 || plan.channels % 3 != 0) return {};
    redOffset = uint32_t((3 - (position - plan.start) % 3) % 3);
    std::vector<uint8_t> encoded(size);
    rgbEncode(block, encoded.data(), size, plan.channels, redOffset);
    std::memcpy(block, encoded.data(), size);
  } else {
    return {};
  }

  uint32_t number = 0;
  while (number < numbers_.size() && numbers_[number] != plan.type) number++;
  const bool isNew = number == numbers_.size();
  if (isNew) numbers_.push_back(plan.type);

  BitWriter b;
  uint8_t flags = 0x80 | 0x20;  // filter number, block length
  writeFilterNumber(b, number + 1);
  writeFilterNumber(b, 0);  // the block starts at the write position
  writeFilterNumber(b, size);
  if (plan.type == FilterDelta || plan.type == FilterAudio) {
    flags |= 0x10;
    b.put(1, 7);  // R0 only
    writeFilterNumber(b, plan.channels);
  } else if (plan.type == FilterRgb) {
    flags |= 0x10;
    b.put(3, 7);  // R0: row length + 3, R1: where red starts
    writeFilterNumber(b, plan.channels + 3);
    writeFilterNumber(b, redOffset);
  }
  if (isNew) {
    writeFilterNumber(b, uint32_t(code.size()));
    for (uint8_t c : code) b.put(c, 8);
  }
  b.alignToByte();
  const std::vector<uint8_t>& body = b.bytes();
  std::vector<uint8_t> record;
  const size_t n = body.size();
  if (n <= 6) {
    record.push_back(uint8_t(flags | (n - 1)));
  } else if (n < 7 + 256) {
    record.push_back(uint8_t(flags | 6));
    record.push_back(uint8_t(n - 7));
  } else {
    record.push_back(uint8_t(flags | 7));
    record.push_back(uint8_t(n >> 8));
    record.push_back(uint8_t(n));
  }
  record.insert(record.end(), body.begin(), body.end());
  return record;
}
