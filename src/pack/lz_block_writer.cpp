/*
 * Codes one run of LZ tokens as a block. emitBlock counts symbols and prices the tokens two ways:
 * with the tables the decoder holds (allowed only for a file's first block) and with fresh tables,
 * sent whole or as differences from the last ones sent. For the last small block of a solid file
 * it may widen the fresh tables using the history_ counts. The cheaper plan's tables, low-distance
 * modes and tokens are written through writeLengths and writeTokens, and prices are then refreshed
 * from curLengths_. prevLengths_ and curLengths_ hold four tables back to back (main, distance,
 * low distance, repeat length), and the low-distance repeat state carries from block to block.
 */
#include "pack/lz_block_writer.h"

#include <algorithm>
#include <cstring>

#include "pack/huffman_code_builder.h"

namespace lzenc {

namespace {
// Blocks of fewer tokens than this may take tables wider than their own.
constexpr size_t kBroadTableTokens = 4096;
}  // namespace

// With prevLengths_ zeroed, the next difference-coded table equals the whole one.
// decoderHasTables_ = false stops emitBlock from reusing tables.
void BlockWriter::reset() {
  std::memset(prevLengths_, 0, sizeof prevLengths_);
  std::memset(curLengths_, 0, sizeof curLengths_);
  std::memset(history_, 0, sizeof history_);
  decoderHasTables_ = false;
  lastLowDistance_ = 0;
  lowDistanceRepeats_ = 0;
}

// Decides how the low four bits of far distances are sent: a repeat code
// pays when the next sixteen far matches share the last low value.
void BlockWriter::planLowDistances(Token* t, size_t n, int32_t lastLow, int32_t repeats,
                                   uint32_t* lowFreq, int32_t* endLast, int32_t* endRepeats) {
  std::vector<size_t> far;
  for (size_t i = 0; i < n; i++)
    if (t[i].form == FormNormal && distanceSlot(t[i].distance - 1) >= 10) far.push_back(i);
  for (size_t j = 0; j < far.size(); j++) {
    Token& tk = t[far[j]];
    uint32_t d0 = tk.distance - 1;
    // low is the bottom four bits of the distance's extra value; for slots 10 and up these go
    // through the low-distance table.
    int32_t low = int32_t((d0 - distanceBase[distanceSlot(d0)]) & 15);
    // Tokens under a running repeat code take lowMode 2, send no low bits and leave lastLow
    // unchanged.
    if (repeats > 0) {
      repeats--;
      tk.lowMode = 2;
      continue;
    }
    // A repeat code needs sixteen far tokens left in this block, this one included, each with the
    // low value last sent explicitly. Example: lastLow 5 and sixteen lows of 5 give this token
    // lowMode 1 (low symbol 16) and the fifteen after it lowMode 2.
    bool run = j + 16 <= far.size();
    for (size_t q = j; run && q < j + 16; q++) {
      uint32_t e0 = t[far[q]].distance - 1;
      run = int32_t((e0 - distanceBase[distanceSlot(e0)]) & 15) == lastLow;
    }
    if (run) {
      tk.lowMode = 1;
      repeats = 15;
      lowFreq[16]++;
    } else {
      tk.lowMode = 0;
      lowFreq[low]++;
      lastLow = low;
    }
  }
  *endLast = lastLow;
  *endRepeats = repeats;
}

// Counts the bits the tokens would take with the tables in lens, laid out as in curLengths_. It
// follows writeTokens case by case and must stay in step with it, because emitBlock picks plans by
// these totals.
uint64_t BlockWriter::tokenBits(const Token* t, size_t n, const uint8_t* lens) const {
  const uint8_t* mainL = lens;
  const uint8_t* distL = lens + kMainCodes;
  const uint8_t* lowL = distL + kDistanceCodes;
  const uint8_t* repL = lowL + kLowDistanceCodes;
  uint64_t bits = 0;
  for (size_t i = 0; i < n; i++) {
    const Token& tk = t[i];
    bits += mainL[tk.symbol];
    if (tk.form == FormFilter) {
      // A filter token's length field indexes records_; each record byte costs eight bits.
      bits += 8 * uint64_t((*records_)[tk.length].size());
    } else if (tk.form == FormRep) {
      int s = kLengthSlots.slot[tk.length - 2];
      bits += repL[s] + lengthBits[s];
    } else if (tk.form == FormShort) {
      bits += shortDistanceBits[tk.symbol - 263];
    } else if (tk.form == FormNormal) {
      bits += lengthBits[tk.symbol - 271];
      uint32_t d0 = tk.distance - 1;
      int ds = distanceSlot(d0);
      int b = distanceBits[ds];
      bits += distL[ds];
      if (ds < 10) {
        bits += uint32_t(b);
      } else {
        // For slots 10 and up, only the high extra bits go out raw. The low four go through the
        // low table, as one repeat code, or not at all.
        bits += uint32_t(b > 4 ? b - 4 : 0);
        if (tk.lowMode == 0) bits += lowL[(d0 - distanceBase[ds]) & 15];
        if (tk.lowMode == 1) bits += lowL[16];
      }
    }
  }
  return bits;
}

// True when every symbol with a nonzero count has a nonzero length in lens, so these tables can
// code the tokens.
bool BlockWriter::covers(const uint8_t* lens, const uint32_t* freq, int n) {
  for (int i = 0; i < n; i++)
    if (freq[i] && !lens[i]) return false;
  return true;
}

// Each of the four tables is built separately from its own slice of freq and capped at
// kMaxCodeLength.
void BlockWriter::buildLengths(const uint32_t* freq, uint8_t* lens) {
  buildCodeLengths(freq, kMainCodes, kMaxCodeLength, lens);
  buildCodeLengths(freq + kMainCodes, kDistanceCodes, kMaxCodeLength, lens + kMainCodes);
  buildCodeLengths(freq + kMainCodes + kDistanceCodes, kLowDistanceCodes, kMaxCodeLength,
                   lens + kMainCodes + kDistanceCodes);
  buildCodeLengths(freq + kMainCodes + kDistanceCodes + kLowDistanceCodes, kRepeatLengthCodes,
                   kMaxCodeLength, lens + kMainCodes + kDistanceCodes + kLowDistanceCodes);
}

void BlockWriter::planLengths(const uint8_t* lens, const uint8_t* base, LengthCode& lc) {
  lc.symbols.clear();
  lc.extra.clear();
  for (int i = 0; i < kTableLengths;) {
    // Runs of the previous length are tried first, so a zero following a zero takes 16 or 17
    // rather than 18 or 19. Runs stop at 138 because 7 extra bits hold r - 11 up to 127.
    if (i > 0 && lens[i] == lens[i - 1]) {
      int r = 0;
      while (i + r < kTableLengths && lens[i + r] == lens[i - 1] && r < 138) r++;
      if (r >= 3) {
        if (r <= 10) {
          lc.symbols.push_back(16);
          lc.extra.push_back(uint8_t(r - 3));
        } else {
          lc.symbols.push_back(17);
          lc.extra.push_back(uint8_t(r - 11));
        }
        i += r;
        continue;
      }
    }
    if (lens[i] == 0) {
      int r = 0;
      while (i + r < kTableLengths && lens[i + r] == 0 && r < 138) r++;
      if (r >= 3) {
        if (r <= 10) {
          lc.symbols.push_back(18);
          lc.extra.push_back(uint8_t(r - 3));
        } else {
          lc.symbols.push_back(19);
          lc.extra.push_back(uint8_t(r - 11));
        }
        i += r;
        continue;
      }
    }
    // A single length goes as its difference from base, modulo 16; against the zero base this is
    // the length itself. Example: length 3 over base 5 gives (3 - 5) & 15 = 14.
    lc.symbols.push_back(uint8_t((lens[i] - base[i]) & 15));
    lc.extra.push_back(0);
    i++;
  }
  uint32_t freq[kBitLengthCodes] = {};
  for (uint8_t s : lc.symbols) freq[s]++;
  buildCodeLengths(freq, kBitLengthCodes, kMaxCodeLength, lc.codeLengths);
  buildCodes(lc.codeLengths, kBitLengthCodes, lc.codes);
  // The total starts at 2 for the header bits writeLengths puts first; the whole count must match
  // what writeLengths writes.
  uint64_t bits = 2;
  for (int i = 0; i < kBitLengthCodes;) {
    if (lc.codeLengths[i] == 0) {
      int r = 0;
      while (i + r < kBitLengthCodes && lc.codeLengths[i + r] == 0 && r < 17) r++;
      // Three to seventeen zero lengths cost 8 bits: the escape 15 and a 4-bit count r - 2 (1 to
      // 15). A real length of 15 uses the same escape with count 0, so it also costs 8.
      if (r >= 3) {
        bits += 8;
        i += r;
        continue;
      }
    }
    bits += lc.codeLengths[i] == 15 ? 8 : 4;
    i++;
  }
  for (size_t i = 0; i < lc.symbols.size(); i++) {
    uint8_t s = lc.symbols[i];
    bits += lc.codeLengths[s];
    if (s == 16 || s == 18) bits += 3;
    if (s == 17 || s == 19) bits += 7;
  }
  lc.bits = bits;
}

void BlockWriter::writeLengths(const LengthCode& lc, bool keep) {
  writer_.alignToByte();
  writer_.put(keep ? 1 : 0, 2);  // LZ block; keep flag
  for (int i = 0; i < kBitLengthCodes;) {
    if (lc.codeLengths[i] == 0) {
      int r = 0;
      while (i + r < kBitLengthCodes && lc.codeLengths[i + r] == 0 && r < 17) r++;
      if (r >= 3) {
        writer_.put(15, 4);
        // A count of 0 after the escape is reserved for a real length 15, which is why runs start
        // at 3.
        writer_.put(uint32_t(r - 2), 4);
        i += r;
        continue;
      }
    }
    if (lc.codeLengths[i] == 15) {
      writer_.put(15, 4);
      writer_.put(0, 4);
    } else {
      writer_.put(lc.codeLengths[i], 4);
    }
    i++;
  }
  for (size_t i = 0; i < lc.symbols.size(); i++) {
    uint8_t s = lc.symbols[i];
    writer_.put(lc.codes[s], lc.codeLengths[s]);
    if (s == 16 || s == 18) writer_.put(lc.extra[i], 3);
    if (s == 17 || s == 19) writer_.put(lc.extra[i], 7);
  }
}

void BlockWriter::emitBlock(Token* t, size_t n, bool endOfFile, Prices& prices) {
  Freq f;
  std::memset(&f, 0, sizeof f);
  for (size_t i = 0; i < n; i++) {
    f.main[t[i].symbol]++;
    if (t[i].form == FormRep) f.rep[kLengthSlots.slot[t[i].length - 2]]++;
    if (t[i].form == FormNormal) f.dist[distanceSlot(t[i].distance - 1)]++;
  }
  // Every block closes with end-of-block symbol 256, so it is counted here.
  f.main[256]++;

  // Option 1: the tables the decoder already holds (only at the start of a
  // solid file, before anything else of it was sent).
  bool mayReuse = fileStart_ && decoderHasTables_;
  std::vector<Token> reuseTokens;
  uint64_t reuseBits = ~uint64_t(0);
  int32_t reuseLast = 0, reuseRepeats = 0;
  uint32_t reuseLow[kLowDistanceCodes] = {};
  // Reuse also needs a code in the held tables for every used symbol. The low table is checked
  // only after its plan, which continues the repeat state of the block before.
  if (mayReuse && covers(curLengths_, f.main, kMainCodes) &&
      covers(curLengths_ + kMainCodes, f.dist, kDistanceCodes) &&
      covers(curLengths_ + kMainCodes + kDistanceCodes + kLowDistanceCodes, f.rep,
             kRepeatLengthCodes)) {
    reuseTokens.assign(t, t + n);
    planLowDistances(reuseTokens.data(), n, lastLowDistance_, lowDistanceRepeats_, reuseLow,
                     &reuseLast, &reuseRepeats);
    if (covers(curLengths_ + kMainCodes + kDistanceCodes, reuseLow, kLowDistanceCodes))
      reuseBits = tokenBits(reuseTokens.data(), n, curLengths_) + curLengths_[256];
  }

  // Option 2: new tables, sent whole or as differences.
  uint32_t lowFreq[kLowDistanceCodes] = {};
  int32_t newLast = 0, newRepeats = 0;
  // The low modes are planned directly into t from a fresh state, because new tables restart the
  // repeat state. If reuse wins, t gets reuseTokens back below.
  planLowDistances(t, n, 0, 0, lowFreq, &newLast, &newRepeats);
  uint32_t all[kTableLengths];
  std::memcpy(all, f.main, sizeof f.main);
  std::memcpy(all + kMainCodes, f.dist, sizeof f.dist);
  std::memcpy(all + kMainCodes + kDistanceCodes, lowFreq, sizeof lowFreq);
  std::memcpy(all + kMainCodes + kDistanceCodes + kLowDistanceCodes, f.rep, sizeof f.rep);
  uint8_t lens[kTableLengths];
  buildLengths(all, lens);
  static const uint8_t zeros[kTableLengths] = {};
  LengthCode whole, delta;
  planLengths(lens, zeros, whole);
  planLengths(lens, prevLengths_, delta);
  bool keep = delta.bits < whole.bits;
  uint64_t tableBits = (keep ? delta : whole).bits;
  uint64_t newBits = tokenBits(t, n, lens) + lens[256] + tableBits + 8;

  // The last block of a small file in a solid stream: its tables sent for
  // it alone would rarely hold every symbol of the next small file, which
  // then sends tables of its own, often larger than its symbols. Tables
  // that also give the recent blocks' symbols a code let the next files
  // keep them; taken when they cost this block less than a table.
  if (solidFile_ && endOfFile && n < kBroadTableTokens) {
    uint32_t broadFreq[kTableLengths];
    bool wider = false;
    for (int i = 0; i < kTableLengths; i++) {
      // Every match symbol keeps a code: the next file's matches reach other
      // lengths and distances more often than its literals change.
      uint32_t floor = i >= 256 ? 1 : 0;
      // This block's counts weigh 64 times against the decayed history, so its own symbols keep
      // the short codes. Example: a symbol unused here but with history 48 gets 48, or 49 from
      // index 256 on, enough to get a code.
      broadFreq[i] = all[i] * 64 + history_[i] + floor;
      wider |= !all[i] && broadFreq[i];
    }
    uint8_t broad[kTableLengths];
    if (wider) {
      buildLengths(broadFreq, broad);
      LengthCode broadWhole, broadDelta;
      planLengths(broad, zeros, broadWhole);
      planLengths(broad, prevLengths_, broadDelta);
      bool broadKeep = broadDelta.bits < broadWhole.bits;
      uint64_t broadBits = tokenBits(t, n, broad) + broad[256] +
                           (broadKeep ? broadDelta : broadWhole).bits + 8;
      // The broad tables may cost up to three quarters of a table more than the tight ones.
      // Example: with tableBits 400 and newBits 3000, broad tables under 3300 bits are taken.
      if (broadBits < newBits + tableBits * 3 / 4) {
        std::memcpy(lens, broad, sizeof lens);
        if (broadKeep) delta = std::move(broadDelta); else whole = std::move(broadWhole);
        keep = broadKeep;
        newBits = broadBits;
      }
    }
  }
  const LengthCode& lc = keep ? delta : whole;
  // Leaving the held tables costs an empty block: their symbol 256 plus one bit, as written below.
  if (mayReuse) newBits += curLengths_[256] + 1;

  // Ties keep the held tables.
  if (reuseBits <= newBits) {
    // The fresh-state plan overwrote t's low modes, so the reuse plan's copies go back before
    // writing. Its low counts replace those in all, so history_ tracks what was actually coded.
    std::copy(reuseTokens.begin(), reuseTokens.end(), t);
    std::memcpy(all + kMainCodes + kDistanceCodes, reuseLow, sizeof reuseLow);
    lastLowDistance_ = reuseLast;
    lowDistanceRepeats_ = reuseRepeats;
  } else {
    if (mayReuse) {
      // End the (empty) block of the kept tables and announce new ones.
      putMain(256);
      writer_.put(1, 1);
    }
    writeLengths(lc, keep);
    // prevLengths_ becomes the base for the next block's difference table.
    std::memcpy(prevLengths_, lens, sizeof lens);
    std::memcpy(curLengths_, lens, sizeof lens);
    decoderHasTables_ = true;
    lastLowDistance_ = newLast;
    lowDistanceRepeats_ = newRepeats;
  }
  // Codes are rebuilt from curLengths_ on both paths, since writeTokens and putMain read them.
  buildCodes(curLengths_, kMainCodes, mainCodes_);
  buildCodes(curLengths_ + kMainCodes, kDistanceCodes, distCodes_);
  buildCodes(curLengths_ + kMainCodes + kDistanceCodes, kLowDistanceCodes, lowCodes_);
  buildCodes(curLengths_ + kMainCodes + kDistanceCodes + kLowDistanceCodes, kRepeatLengthCodes,
             repCodes_);
  writeTokens(t, n);
  putMain(256);
  if (endOfFile) {
    writer_.put(0, 2);  // end of file; the next solid file keeps these tables
  } else {
    writer_.put(1, 1);  // a new table follows
  }
  fileStart_ = false;
  // all holds the counts of the plan taken.
  for (int i = 0; i < kTableLengths; i++) history_[i] = history_[i] - (history_[i] >> 2) + 16 * all[i];
  prices.setFrom(curLengths_, f.main);
}

void BlockWriter::handOver() {
  if (decoderHasTables_) {
    // Closing the held tables here sets decoderHasTables_ false, so the next LZ block cannot reuse
    // them and must send its own.
    putMain(256);
    writer_.put(1, 1);
    decoderHasTables_ = false;
  }
  writer_.alignToByte();
}

void BlockWriter::writeTokens(const Token* t, size_t n) {
  const uint8_t* distL = curLengths_ + kMainCodes;
  const uint8_t* lowL = distL + kDistanceCodes;
  const uint8_t* repL = lowL + kLowDistanceCodes;
  for (size_t i = 0; i < n; i++) {
    const Token& tk = t[i];
    putMain(tk.symbol);
    switch (tk.form) {
      case FormRep: {
        uint32_t v = tk.length - 2;
        int s = kLengthSlots.slot[v];
        writer_.put(repCodes_[s], repL[s]);
        writer_.put(v - lengthBase[s], lengthBits[s]);
        break;
      }
      case FormShort: {
        int k = tk.symbol - 263;
        writer_.put(tk.distance - 1 - shortDistanceBase[k], shortDistanceBits[k]);
        break;
      }
      case FormNormal: {
        int s = tk.symbol - 271;
        // The same value commitMatch used to pick the length symbol, so the extra bits are
        // relative to that slot's base.
        uint32_t v = tk.length - lengthBonus(tk.distance) - 3;
        writer_.put(v - lengthBase[s], lengthBits[s]);
        uint32_t d0 = tk.distance - 1;
        int ds = distanceSlot(d0);
        int b = distanceBits[ds];
        uint32_t extra = d0 - distanceBase[ds];
        writer_.put(distCodes_[ds], distL[ds]);
        if (ds < 10) {
          writer_.put(extra, b);
        } else {
          // With lowMode 2 nothing follows the high bits, because planLowDistances gave these low
          // bits to an earlier repeat code.
          if (b > 4) writer_.put(extra >> 4, b - 4);
          if (tk.lowMode == 0) writer_.put(lowCodes_[extra & 15], lowL[extra & 15]);
          if (tk.lowMode == 1) writer_.put(lowCodes_[16], lowL[16]);
        }
        break;
      }
      case FormFilter:
        for (uint8_t b : (*records_)[tk.length]) writer_.put(b, 8);
        break;
      // Literals and FormLast tokens consist of their main symbol alone.
      default:
        break;
    }
  }
}

}  // namespace lzenc
