// Filter records in the LZ stream and the flush through pending filters:
// defining, reusing and clearing filters, saved lengths, chaining, blocks
// ahead of their data, blocks across the window end, incomplete blocks and
// damaged records.
#include <gtest/gtest.h>

#include <string>

#include "pack/filter_code.h"
#include "pack/standard_programs.h"
#include "unit/unpack/lz_fixture.h"
#include "unit/unpack/memory_io.h"
#include "unpack/lz_decoder.h"
#include "unpack/standard_filters.h"

namespace {

struct Record {
  bool number = false;  // bit 7: a filter number follows
  uint32_t filterPlusOne = 0;
  uint32_t start = 0;
  bool far = false;     // bit 6: start + 258
  bool length = false;  // bit 5
  uint32_t blockLength = 0;
  std::vector<std::pair<int, uint32_t>> registers;  // bit 4
  std::vector<uint8_t> code;                        // for a new filter
  std::vector<uint8_t> data;                        // bit 3
};

void putRecord(LzFixture& f, const Record& r) {
  BitWriter b;
  uint8_t flags = 0;
  if (r.number) {
    flags |= 0x80;
    writeFilterNumber(b, r.filterPlusOne);
  }
  if (r.far) flags |= 0x40;
  writeFilterNumber(b, r.start);
  if (r.length) {
    flags |= 0x20;
    writeFilterNumber(b, r.blockLength);
  }
  if (!r.registers.empty()) {
    flags |= 0x10;
    uint32_t mask = 0;
    for (auto& reg : r.registers) mask |= 1u << reg.first;
    b.put(mask, 7);
    for (int i = 0; i < 7; i++) {
      for (auto& reg : r.registers) {
        if (reg.first == i) writeFilterNumber(b, reg.second);
      }
    }
  }
  if (!r.code.empty()) {
    writeFilterNumber(b, uint32_t(r.code.size()));
    for (uint8_t c : r.code) b.put(c, 8);
  }
  if (!r.data.empty()) {
    flags |= 0x08;
    writeFilterNumber(b, uint32_t(r.data.size()));
    for (uint8_t c : r.data) b.put(c, 8);
  }
  b.alignToByte();
  std::vector<uint8_t> bytes = b.bytes();
  size_t n = bytes.size();
  f.sym(257);
  if (n <= 6) {
    f.w.put(flags | uint32_t(n - 1), 8);
  } else if (n < 7 + 256) {
    f.w.put(flags | 6u, 8);
    f.w.put(uint32_t(n - 7), 8);
  } else {
    f.w.put(flags | 7u, 8);
    f.w.put(uint32_t(n), 16);
  }
  for (uint8_t c : bytes) f.w.put(c, 8);
}

void putBytes(LzFixture& f, const std::vector<uint8_t>& v) {
  for (uint8_t c : v) f.sym(c);
}

// Adds 1 to every byte of the block, in place.
std::vector<uint8_t> incrementProgram() {
  FilterAssembler a;
  a.op(OpCmp, asmReg(0), asmReg(4));
  a.op(OpJae, asmImm(100));
  a.opByte(OpInc, asmMem(0));
  a.op(OpInc, asmReg(0));
  a.op(OpJmp, asmImm(0));
  return a.finish();
}

std::vector<uint8_t> decode(std::vector<uint8_t> packed, uint64_t destSize, LzDecoder** keep = nullptr) {
  MemoryIO io(std::move(packed));
  LzDecoder d(&io);
  EXPECT_TRUE(d.setWindow());
  d.destSize = destSize;
  d.decodeFile(29, false);
  return io.out;
}

std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(LzFilters, StandardX86FilterRestoresCode) {
  // Call-heavy bytes, forward transformed as the maker does, at file
  // position 5 (after five plain bytes).
  std::vector<uint8_t> code;
  for (int i = 0; i < 400; i++) {
    code.push_back(uint8_t(i * 7));
    if (i % 5 == 0) {
      code.push_back(0xE8);
      int32_t rel = i * 13 - 1000;
      for (int k = 0; k < 4; k++) code.push_back(uint8_t(uint32_t(rel) >> (8 * k)));
    }
  }
  for (StandardFilterType type : {FilterE8, FilterE8E9}) {
    for (bool recognised : {true, false}) {
      std::vector<uint8_t> enc = code;
      x86Encode(enc.data(), uint32_t(enc.size()), 5, type == FilterE8E9);
      LzFixture f;
      f.flatTables();
      putBytes(f, bytesOf("plain"));
      Record r;
      r.number = true;
      r.filterPlusOne = 1;
      r.length = true;
      r.blockLength = uint32_t(enc.size());
      r.code = recognised ? standardProgramCode(type) : plainStandardProgram(type);
      putRecord(f, r);
      putBytes(f, enc);
      putBytes(f, bytesOf("tail"));
      f.endOfFile();
      std::vector<uint8_t> want = bytesOf("plain");
      want.insert(want.end(), code.begin(), code.end());
      want.insert(want.end(), {'t', 'a', 'i', 'l'});
      EXPECT_TRUE(decode(f.take(), want.size()) == want) << type << recognised;
    }
  }
}

TEST(LzFilters, ReuseSavedLengthsClearingAndChaining) {
  const std::vector<uint8_t> inc = incrementProgram();
  LzFixture f;
  f.flatTables();
  Record define;
  define.number = true;
  define.filterPlusOne = 1;
  define.length = true;
  define.blockLength = 3;
  define.code = inc;
  putRecord(f, define);
  putBytes(f, bytesOf("abcXY"));  // "bcd" + XY
  Record again;                  // no number: the last filter; no length: 3
  putRecord(f, again);
  putBytes(f, bytesOf("klm"));   // "lmn"
  // Two applications of the same filter to one block: chained, the second
  // works on the first one's output.
  putRecord(f, again);
  putRecord(f, again);
  putBytes(f, bytesOf("pqr"));   // "rst"
  f.endOfFile();
  EXPECT_EQ(decode(f.take(), 100), bytesOf("bcdXYlmnrst"));

  // Filter number 0 discards every filter, pending ones too, and defines
  // filter 0 again, here with the delta program and one channel.
  f = LzFixture();
  f.flatTables();
  putRecord(f, define);
  putBytes(f, bytesOf("abc"));
  Record cleared;
  cleared.number = true;
  cleared.filterPlusOne = 0;
  cleared.length = true;
  cleared.blockLength = 4;
  cleared.registers = {{0, 1}};
  cleared.code = standardProgramCode(FilterDelta);
  putRecord(f, cleared);
  std::vector<uint8_t> plain = bytesOf("wxyz");
  std::vector<uint8_t> enc(4);
  deltaEncode(plain.data(), enc.data(), 4, 1);
  putBytes(f, enc);
  f.endOfFile();
  EXPECT_EQ(decode(f.take(), 100), bytesOf("abcwxyz"));
}

TEST(LzFilters, BlockAheadOfItsDataAndAcrossTheWindowEnd) {
  const std::vector<uint8_t> inc = incrementProgram();
  {  // A record 300 bytes before its block (start 42 + 258).
    LzFixture f;
    f.flatTables();
    Record r;
    r.number = true;
    r.filterPlusOne = 1;
    r.far = true;
    r.start = 42;
    r.length = true;
    r.blockLength = 2;
    r.code = inc;
    putRecord(f, r);
    std::vector<uint8_t> data(310, 'a');
    data[300] = 'A';
    data[301] = 'B';
    putBytes(f, data);
    f.endOfFile();
    std::vector<uint8_t> want = data;
    want[300] = 'B';
    want[301] = 'C';
    EXPECT_TRUE(decode(f.take(), data.size()) == want);
  }
  {  // A block split by the window end; the file is longer than the window.
    const uint32_t before = kLzWindowSize - 100;
    LzFixture f;
    f.flatTables();
    putBytes(f, bytesOf("0123456789"));
    for (uint32_t left = before - 10; left > 0;) {
      uint32_t n = left > 250 ? 250 : left;
      f.match(n, 10);
      left -= n;
    }
    Record r;
    r.number = true;
    r.filterPlusOne = 1;
    r.length = true;
    r.blockLength = 300;
    r.code = inc;
    putRecord(f, r);
    std::vector<uint8_t> block(300);
    for (int i = 0; i < 300; i++) block[i] = uint8_t(i);
    putBytes(f, block);
    putBytes(f, bytesOf("end"));
    f.endOfFile();
    std::vector<uint8_t> out = decode(f.take(), before + 303);
    ASSERT_EQ(out.size(), size_t(before) + 303);
    for (uint32_t i = 0; i < before; i += 4099) ASSERT_EQ(out[i], '0' + i % 10) << i;
    for (int i = 0; i < 300; i++) ASSERT_EQ(out[before + i], uint8_t(i + 1)) << i;
    EXPECT_EQ(std::string(out.end() - 3, out.end()), "end");
  }
}

TEST(LzFilters, BlockAWindowTurnAheadWaitsForTheNextFlush) {
  // After 100 bytes the free space is the window less 100; a block 50 bytes
  // beyond it lies in the next turn of the window. The flush when the window
  // is full passes it by (its bytes there are this turn's, written plain);
  // the next flush filters it.
  const uint32_t total = kLzWindowSize + 100;
  LzFixture f;
  f.flatTables();
  for (int i = 0; i < 100; i++) f.sym('0' + i % 10);
  Record r;
  r.number = true;
  r.filterPlusOne = 1;
  r.start = (kLzWindowSize - 100) + 50;
  r.length = true;
  r.blockLength = 10;
  r.code = incrementProgram();
  putRecord(f, r);
  for (uint32_t left = total - 100; left > 0;) {
    uint32_t n = left > 250 ? 250 : left;
    if (left - n < 3 && left - n > 0) n = left - 3;
    f.match(n, 10);
    left -= n;
  }
  f.endOfFile();
  std::vector<uint8_t> out = decode(f.take(), total);
  ASSERT_EQ(out.size(), size_t(total));
  for (uint32_t i = 0; i < total; i++) {
    uint8_t want = uint8_t('0' + i % 10);
    if (i >= kLzWindowSize + 50 && i < kLzWindowSize + 60) want++;
    ASSERT_EQ(out[i], want) << i;
  }
}

TEST(LzFilters, IncompleteBlocksAndOversizedOutput) {
  {  // The block never completes: the bytes before it are written, the
     // block is not.
    LzFixture f;
    f.flatTables();
    putBytes(f, bytesOf("ab"));
    Record r;
    r.number = true;
    r.filterPlusOne = 1;
    r.start = 1;
    r.length = true;
    r.blockLength = 100;
    r.code = incrementProgram();
    putRecord(f, r);
    putBytes(f, bytesOf("cdef"));
    f.endOfFile();
    EXPECT_EQ(decode(f.take(), 100), bytesOf("abc"));
  }
  {  // A filter whose output is longer than the rest of the file: what
     // reaches the file stops at its size.
    FilterAssembler a;
    a.op(OpMov, asmAbs(kVmGlobalAddress + kVmGlobalBlockLength), asmImm(5000));
    LzFixture f;
    f.flatTables();
    Record r;
    r.number = true;
    r.filterPlusOne = 1;
    r.length = true;
    r.blockLength = 4;
    r.code = a.finish();
    putRecord(f, r);
    putBytes(f, bytesOf("wxyz"));
    f.endOfFile();
    std::vector<uint8_t> out = decode(f.take(), 50);
    ASSERT_EQ(out.size(), 50u);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "wxyz");
  }
}

TEST(LzFilters, KeptDataPassesToTheNextApplication) {
  // Each run adds the previous run's kept counter to the block's first byte
  // and keeps counter + 1.
  FilterAssembler a;
  a.op(OpMov, asmReg(1), asmAbs(kVmGlobalAddress + kVmFixedGlobalSize));
  a.op(OpInc, asmReg(1));
  a.op(OpMov, asmAbs(kVmGlobalAddress + kVmFixedGlobalSize), asmReg(1));
  a.opByte(OpAdd, asmAbs(0), asmReg(1));
  a.op(OpMov, asmAbs(kVmGlobalAddress + kVmGlobalKeepSize), asmImm(4));
  LzFixture f;
  f.flatTables();
  Record r;
  r.number = true;
  r.filterPlusOne = 1;
  r.length = true;
  r.blockLength = 1;
  r.code = a.finish();
  for (int i = 0; i < 3; i++) {
    putRecord(f, r);
    r = Record();
    putBytes(f, bytesOf("a"));
    f.endOfBlock();  // forces nothing, but separates the records' blocks
    f.flatTables();
  }
  f.endOfFile();
  EXPECT_EQ(decode(f.take(), 100), bytesOf("bcd"));
}

TEST(LzFilters, DamagedRecordsEndTheFileWithoutHarm) {
  struct Case {
    const char* name;
    Record r;
  };
  std::vector<Case> cases;
  Record unknown;  // filter 5 of none
  unknown.number = true;
  unknown.filterPlusOne = 6;
  cases.push_back({"unknown filter number", unknown});
  Record noCode;  // a new filter without code
  noCode.number = true;
  noCode.filterPlusOne = 1;
  cases.push_back({"code of length 0", noCode});
  Record bigData;
  bigData.number = true;
  bigData.filterPlusOne = 1;
  bigData.code = incrementProgram();
  bigData.data = std::vector<uint8_t>(8129, 1);
  cases.push_back({"data over the limit", bigData});
  FilterAssembler loop;
  loop.op(OpJmp, asmImm(0));
  Record looping;
  looping.number = true;
  looping.filterPlusOne = 1;
  looping.length = true;
  looping.blockLength = 3;
  looping.code = loop.finish();
  cases.push_back({"a program that never ends", looping});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LzFixture f;
    f.flatTables();
    putBytes(f, bytesOf("ok"));
    putRecord(f, c.r);
    putBytes(f, bytesOf("xyz"));
    f.endOfFile();
    std::vector<uint8_t> out = decode(f.take(), 100);
    if (std::string(c.name) == "a program that never ends") {
      EXPECT_EQ(out, bytesOf("okxyz"));  // budget spent: the block unchanged
    } else {
      EXPECT_EQ(out, bytesOf("ok"));
    }
  }
  // Random record bytes after a valid start never crash.
  uint32_t seed = 7;
  for (int round = 0; round < 40; round++) {
    LzFixture f;
    f.flatTables();
    putBytes(f, bytesOf("ok"));
    f.sym(257);
    for (int i = 0; i < 300; i++) {
      seed = seed * 1103515245u + 12345u;
      f.w.put(seed >> 16, 8);
    }
    decode(f.take(), 1000);
  }
}

TEST(LzFilters, MatchFillingTheFreeSpaceExactlyIsFlushed) {
  // 4,194,044 bytes leave exactly 260 free before the first flush; a match
  // of 260 fills them. The window must be written out before it is
  // overwritten.
  const uint32_t first = kLzWindowSize - 260;
  LzFixture f;
  f.flatTables();
  putBytes(f, bytesOf("0123456789"));
  for (uint32_t left = first - 10; left > 0;) {
    uint32_t n = left > 250 ? 250 : left;
    if (left - n < 3 && left - n > 0) n = left - 3;
    f.match(n, 10);
    left -= n;
  }
  f.match(260, 262150);  // 260 = 258 + 2 for a distance of 0x40000 and more
  for (uint32_t i = first + 260; i < first + 270; i++) f.sym('0' + i % 10);
  f.endOfFile();
  const uint32_t total = first + 260 + 10;
  std::vector<uint8_t> out = decode(f.take(), total);
  ASSERT_EQ(out.size(), size_t(total));
  for (uint32_t i = 0; i < total; i++) ASSERT_EQ(out[i], '0' + i % 10) << i;

  // A PPMd match may be longer than the free space the main loop keeps:
  // the bytes it would reach are written out first.
  MemoryIO io({});
  LzDecoder d(&io);
  ASSERT_TRUE(d.setWindow());
  d.destSize = kLzWindowSize * 2ull;
  for (uint32_t i = 0; i < kLzWindowSize; i++) d.window[i] = uint8_t(i % 251);
  d.writePos = kLzWindowSize - 270;
  d.copyMatch(287, 1);
  ASSERT_EQ(io.out.size(), size_t(kLzWindowSize - 270));
  for (uint32_t i = 0; i < io.out.size(); i += 977) ASSERT_EQ(io.out[i], uint8_t(i % 251)) << i;
  EXPECT_EQ(d.writePos, 17u);
}

}  // namespace
