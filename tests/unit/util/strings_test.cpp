/*
 * Tests the string helpers: lead-byte-aware scanning, UTF-8 and code-page conversions,
 * little-endian byte packing, case-insensitive comparison, bounded copies and formatting, heap
 * wrappers, the GrowBuffer growth rule with its out-of-memory exit, and StringList iteration. The
 * LeadBytes fixture zeroes g_state.leadByteTable before and after each test. Its doubleByte sets
 * both switch entry 256 and one lead byte, since a flagged byte alone changes nothing. Death tests
 * run in a child process, so an exit code or installed handler does not end the test binary.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "run/run_state.h"
#include "util/strings.h"

namespace {

// Runs a test with a chosen lead-byte table and restores the zeroed one.
class LeadBytes : public ::testing::Test {
 protected:
  void SetUp() override { std::memset(g_state.leadByteTable, 0, sizeof g_state.leadByteTable); }
  void TearDown() override { std::memset(g_state.leadByteTable, 0, sizeof g_state.leadByteTable); }
  // Entry 256 must be set as well; the per-byte flags count only when it is on.
  void doubleByte(unsigned char lead) {
    g_state.leadByteTable[256] = 1;
    g_state.leadByteTable[lead] = 1;
  }
};

std::u16string wide(const char16_t* s) { return s; }

}  // namespace

TEST_F(LeadBytes, TrailByteIsNeverTakenForASeparator) {
  const char name[] = "\x81\\x\\";
  // Single-byte code page: the 0x5C after 0x81 is a backslash.
  EXPECT_EQ(findChar(name, '\\'), name + 1);
  EXPECT_EQ(findLastChar(name, '\\'), name + 3);
  EXPECT_EQ(nextChar(name), name + 1);

  // From here 0x81 swallows the following backslash. So nextChar steps two bytes and the first
  // separator found is at name + 3.
  doubleByte(0x81);
  EXPECT_EQ(nextChar(name), name + 2);
  EXPECT_EQ(findChar(name, '\\'), name + 3);
  EXPECT_EQ(findLastChar(name, '\\'), name + 3);
  // "\x81\\" is one character, so no backslash is found at all.
  EXPECT_EQ(findChar("\x81\\", '\\'), nullptr);
}

TEST_F(LeadBytes, LeadByteBeforeTerminatorStepsOneByte) {
  doubleByte(0x81);
  const char s[] = "a\x81";
  // A lead byte right before the terminator steps only one byte, so scanning never skips past the
  // end; findChar for 0 returns the terminator's address.
  EXPECT_EQ(nextChar(s + 1), s + 2);
  EXPECT_EQ(findChar(s, 'z'), nullptr);
  EXPECT_EQ(findChar(s, 0), s + 2);
}

TEST_F(LeadBytes, TableSwitchIsEntry256) {
  g_state.leadByteTable[0x81] = 1;  // flagged, but the code page is single-byte
  const char name[] = "\x81\\";
  // Without entry 256, the backslash is found at name + 1 as in a single-byte code page.
  EXPECT_EQ(findChar(name, '\\'), name + 1);
}

TEST(Utf8ToWide, Sequences) {
  struct Case {
    const char* in;
    size_t capacity;
    std::u16string out;
  } cases[] = {
      {"\xC3\xA9", 16, u"\u00E9"},
      {"\xF0\x9F\x98\x80", 16, u"\xD83D\xDE00"},
      {"A\x80" "B", 16, u"A"},           // stray continuation byte ends it
      {"\xE2\x82", 16, u""},             // truncated sequence
      {"\xE2\x82\xACx", 16, u"\u20ACx"},
      {"ab\xF8z", 16, u"ab"},
      {"\xF4\x90\x80\x80", 16, u""},     // above U+10FFFF
      {"ABCD", 3, u"AB"},                // room for two and the terminator
      {"\xF0\x9F\x98\x80", 2, u""},      // a pair that does not fit is dropped whole
      {"a\xF0\x9F\x98\x80", 3, u"a"},
      {"\xF0\x9F\x98\x80", 3, u"\xD83D\xDE00"},
      {"", 1, u""},
      {"xyz", 1, u""},
  };
  for (const Case& c : cases) {
    char16_t out[17];
    // Prefilling with 0xAAAA lets the check below catch any write at index capacity.
    for (char16_t& u : out) u = 0xAAAA;
    // Conversion stops at the first malformed, stray or truncated sequence and at code points
    // above U+10FFFF, keeping what came before. capacity counts the terminator.
    utf8ToWide(c.in, out, c.capacity);
    EXPECT_EQ(std::u16string(out), c.out) << c.in << " capacity " << c.capacity;
    EXPECT_EQ(out[c.capacity], 0xAAAA) << "wrote past capacity";
  }
}

TEST(Conversions, AsciiRoundTripAndLimits) {
  char16_t w[8];
  ASSERT_TRUE(ansiToWide("dir\\a.b", w, 8));
  EXPECT_EQ(wide(w), u"dir\\a.b");
  char a[8];
  ASSERT_TRUE(wideToAnsi(w, a, 8));
  EXPECT_STREQ(a, "dir\\a.b");

  // Seven characters and the terminator need eight places.
  EXPECT_FALSE(ansiToWide("dir\\a.b", w, 7));
  // On failure the output is still terminated as an empty string.
  EXPECT_EQ(w[0], 0);
  EXPECT_FALSE(wideToAnsi(u"dir\\a.b", a, 7));
  EXPECT_EQ(a[0], 0);
  // Zero capacity fails because not even the terminator fits.
  EXPECT_FALSE(ansiToWide("x", w, 0));
  EXPECT_FALSE(wideToAnsi(u"x", a, 0));
}

TEST(Conversions, OemAsciiIsUnchangedEitherWay) {
  char buf[32] = "Readme 1.TXT";
  // Source and destination may be the same buffer; plain ASCII is unchanged either way.
  oemToAnsi(buf, buf, sizeof buf);
  EXPECT_STREQ(buf, "Readme 1.TXT");
  ansiToOem(buf, buf, sizeof buf);
  EXPECT_STREQ(buf, "Readme 1.TXT");
  char small[5];
  // The result is cut to size - 1 characters and terminated.
  oemToAnsi("abcdefgh", small, sizeof small);
  EXPECT_STREQ(small, "abcd");
  EXPECT_STREQ(oemToAnsiStatic("setup.exe"), "setup.exe");
}

TEST(Conversions, LittleEndianBytes) {
  uint8_t bytes[12];
  std::memset(bytes, 0xEE, sizeof bytes);
  // Each UTF-16 unit becomes two bytes, low byte first. The terminator is written too when it fits
  // within the unit limit, so byte 6 stays 0xEE.
  wideToBytesLE(u"A\u20AC", bytes, 6);
  const uint8_t expect[] = {0x41, 0x00, 0xAC, 0x20, 0x00, 0x00, 0xEE};
  EXPECT_EQ(0, std::memcmp(bytes, expect, sizeof expect));

  std::memset(bytes, 0xEE, sizeof bytes);
  wideToBytesLE(u"ABC", bytes, 2);  // the unit limit cuts before the terminator
  EXPECT_EQ(bytes[3], 0x00);
  EXPECT_EQ(bytes[4], 0xEE);

  char16_t w[6];
  for (char16_t& u : w) u = 0xAAAA;
  // Reading stops at the zero unit, so w[3] is left untouched.
  bytesLEToWide(expect, w, 6);
  EXPECT_EQ(wide(w), u"A\u20AC");
  EXPECT_EQ(w[3], 0xAAAA);
  const uint8_t noZero[] = {0x41, 0x00, 0x42, 0x00};
  for (char16_t& u : w) u = 0xAAAA;
  // With no zero unit within the limit, two units are written and no terminator; w[2] keeps its
  // fill.
  bytesLEToWide(noZero, w, 2);
  EXPECT_EQ(w[0], u'A');
  EXPECT_EQ(w[1], u'B');
  EXPECT_EQ(w[2], 0xAAAA);
}

TEST(Compare, CaseIsIgnoredAndOrderIsKept) {
  // Results order like strcmp after folding case, with a proper prefix sorting first.
  EXPECT_EQ(compareNoCase("ABC", "abc"), 0);
  EXPECT_EQ(compareNoCase("", ""), 0);
  EXPECT_LT(compareNoCase("abc", "ABD"), 0);
  EXPECT_GT(compareNoCase("b", "A"), 0);
  EXPECT_LT(compareNoCase("ab", "abc"), 0);
  EXPECT_GT(compareNoCase("abc", "ab"), 0);

  EXPECT_EQ(compareNoCaseN("abcX", "ABCY", 3), 0);
  EXPECT_NE(compareNoCaseN("abcX", "ABCY", 4), 0);
  EXPECT_NE(compareNoCaseN("ab", "abc", 3), 0);  // the shorter takes part up to its end
  EXPECT_EQ(compareNoCaseN("ab", "ABc", 2), 0);
  EXPECT_EQ(compareNoCaseN("x", "y", 0), 0);
  // A case-insensitive prefix test: only the first six characters take part.
  EXPECT_EQ(compareNoCaseN("__VYL_x", "__vyl_", 6), 0);
}

TEST(Compare, UpperCaseOfSingleCharacters) {
  EXPECT_EQ(toUpperChar('i'), 'I');
  EXPECT_EQ(toUpperChar('a'), 'A');
  EXPECT_EQ(toUpperChar('z'), 'Z');
  EXPECT_EQ(toUpperChar('Q'), 'Q');
  EXPECT_EQ(toUpperChar('1'), '1');
  EXPECT_EQ(toUpperChar(':'), ':');
  EXPECT_EQ(upperAnsiChar('q'), 'Q');
}

TEST(ByteStrings, BoundedCopies) {
  char buf[6];
  std::memset(buf, 'x', sizeof buf);
  // copyString keeps size - 1 characters plus a terminator.
  copyString(buf, "abcdefgh", sizeof buf);
  EXPECT_STREQ(buf, "abcde");
  copyString(buf, "ab", sizeof buf);
  EXPECT_STREQ(buf, "ab");
  // appendString caps the whole string, not the appended part, at size - 1 characters.
  appendString(buf, "cdefg", sizeof buf);
  EXPECT_STREQ(buf, "abcde");
  char untouched = 'q';
  // A size of 0 writes nothing, not even a terminator.
  copyString(&untouched, "abc", 0);
  EXPECT_EQ(untouched, 'q');

  std::memset(buf, 'x', sizeof buf);
  copyStringN(buf, "abcdefgh", 3);  // runs out first: no terminator
  EXPECT_EQ(std::string(buf, 4), "abcx");
  copyStringN(buf, "z", 5);         // stops after the terminator
  EXPECT_EQ(std::string(buf, 4), std::string("z\0cx", 4));

  // parseDecimal reads leading digits only; a sign or empty input gives 0.
  EXPECT_EQ(parseDecimal("1234ab"), 1234u);
  EXPECT_EQ(parseDecimal("-5"), 0u);
  EXPECT_EQ(parseDecimal(""), 0u);
}

TEST(WideStrings, Twins) {
  char16_t buf[6];
  // The UTF-16 twins use the same limits; findWideOf returns the first unit found from the set,
  // here "/" at s + 3.
  copyWide(buf, u"abcdefgh", 6);
  EXPECT_EQ(wide(buf), u"abcde");
  copyWide(buf, u"ab", 6);
  appendWide(buf, u"cdefg", 6);
  EXPECT_EQ(wide(buf), u"abcde");
  EXPECT_EQ(wideLength(u""), 0u);

  const char16_t* s = u"a\\b/c\\d";
  EXPECT_EQ(findWide(s, u'\\'), s + 1);
  EXPECT_EQ(findLastWide(s, u'\\'), s + 5);
  EXPECT_EQ(findWide(s, u'z'), nullptr);
  EXPECT_EQ(findWideOf(s, u"/z"), s + 3);
  EXPECT_EQ(findWideOf(s, u"xyz"), nullptr);
  EXPECT_EQ(parseDecimalW(u"0042x"), 42u);
  EXPECT_EQ(compareWide(u"ab", u"ab"), 0);
  EXPECT_LT(compareWide(u"ab", u"abc"), 0);
}

TEST(Format, WsprintfStyleAndLimit) {
  char buf[kFormatLimit + 16];
  EXPECT_EQ(formatString(buf, "%s-%d-%u-%x-%c", "ab", -5, 7u, 255u, 'z'), 12);
  EXPECT_STREQ(buf, "ab--5-7-ff-z");
  std::string longText(3000, 'q');
  std::memset(buf, 'x', sizeof buf);
  // formatString returns the length written and caps the output at kFormatLimit characters, so
  // buf[kFormatLimit + 1] keeps its 'x'.
  int n = formatString(buf, "%s", longText.c_str());
  EXPECT_LE(n, static_cast<int>(kFormatLimit));
  EXPECT_EQ(std::strlen(buf), static_cast<size_t>(n));
  EXPECT_EQ(buf[kFormatLimit + 1], 'x');
}

// Our own formatter: the conversions the module's texts use, with widths,
// cut at the buffer's end, and anything else left as text without taking an
// argument (a damaged message table must not make it read arguments).
TEST(Format, BoundedFormatterConversionsAndCuts) {
  struct Case {
    const char* want;
    int (*run)(char* out, size_t size);
  };
  // Each lambda formats into a 64-byte buffer and returns the count written. Widths pad, "-"
  // aligns left, ".3" cuts a string, and %llu and %zu take their wider arguments. %q and %n are
  // copied as text, so "x" still reaches the %s. A lone trailing % is copied, and a null string
  // prints "(null)".
  const Case cases[] = {
      {"ab--5-7-ff-FF-z-%", [](char* o, size_t n) { return formatBounded(o, n, "%s-%d-%u-%x-%X-%c-%%", "ab", -5, 7u, 255u, 255u, 'z'); }},
      {"VylSFX-0000abcd-07", [](char* o, size_t n) { return formatBounded(o, n, "VylSFX-%08x-%02x", 0xabcdu, 7u); }},
      {"[  -42][ok   ][abc]", [](char* o, size_t n) { return formatBounded(o, n, "[%5d][%-5s][%.3s]", -42, "ok", "abcdef"); }},
      {"-2147483648 18446744073709551615 12",
       [](char* o, size_t n) { return formatBounded(o, n, "%d %llu %zu", int(-2147483647 - 1), ~0ull, size_t(12)); }},
      {"50%q %n left, then x", [](char* o, size_t n) { return formatBounded(o, n, "50%q %n left, then %s", "x"); }},
      {"trail %", [](char* o, size_t n) { return formatBounded(o, n, "trail %"); }},
      {"(null)", [](char* o, size_t n) { return formatBounded(o, n, "%s", static_cast<const char*>(nullptr)); }},
  };
  for (const Case& c : cases) {
    char buf[64];
    EXPECT_EQ(c.run(buf, sizeof buf), int(std::strlen(c.want))) << c.want;
    EXPECT_STREQ(buf, c.want);
  }
  char small[8];
  std::memset(small, 'x', sizeof small);
  // With size 5 the text is cut to four characters, and the return is what was written, not what
  // the full text needs; small[5] shows nothing beyond size is touched.
  EXPECT_EQ(formatBounded(small, 5, "%s-%d", "abc", 12345), 4);
  EXPECT_STREQ(small, "abc-");
  EXPECT_EQ(small[5], 'x');
}

TEST(Heap, ReallocateKeepsContent) {
  // heapFree accepts null, heapRealloc from null allocates, growing keeps the contents, and
  // heapAlloc(0) still returns a pointer.
  heapFree(nullptr);
  char* p = static_cast<char*>(heapRealloc(nullptr, 4));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "abc", 4);
  p = static_cast<char*>(heapRealloc(p, 100000));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "abc");
  heapFree(p);
  void* q = heapAlloc(0);
  EXPECT_NE(q, nullptr);
  heapFree(q);
}

TEST(GrowBuffer, GrowthRule) {
  GrowBuffer<uint32_t> b;
  // grow returns a pointer to the n new elements at the old end; the first allocation gives 32
  // places.
  uint32_t* first = b.grow(1);
  EXPECT_EQ(first, b.data);
  EXPECT_EQ(b.used, 1u);
  EXPECT_EQ(b.capacity, 32u);
  *first = 7;
  b.grow(31);
  EXPECT_EQ(b.capacity, 32u);
  uint32_t* more = b.grow(1);
  EXPECT_EQ(b.capacity, 72u);  // 32 + 32 / 4 + 32
  EXPECT_EQ(more, b.data + 32);
  // Values already stored survive when the buffer is moved to larger storage.
  EXPECT_EQ(b.data[0], 7u);
  b.grow(500);  // the rule gives less than is needed: take what is needed
  EXPECT_EQ(b.used, 533u);
  EXPECT_EQ(b.capacity, 533u);
  // free releases the storage and zeroes data, used and capacity.
  b.free();
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.used, 0u);
  EXPECT_EQ(b.capacity, 0u);
}

// Growth that cannot be allocated ends the process with exit code 8 when no handler is installed.
TEST(GrowBufferDeathTest, FailedGrowthEndsTheRunWithCode8) {
  EXPECT_EXIT(
      {
        GrowBuffer<uint32_t> b;
        b.grow(SIZE_MAX / 2);
      },
      ::testing::ExitedWithCode(8), "");
}

namespace {
// Exits at once with a code other than 8, so the test can tell the handler ran instead of the
// default.
[[noreturn]] void exit42() { std::_Exit(42); }
}  // namespace

// The first grow succeeds, so only the huge request reaches the handler set here.
TEST(GrowBufferDeathTest, InstalledHandlerRuns) {
  EXPECT_EXIT(
      {
        setOutOfMemoryHandler(exit42);
        GrowBuffer<char> b;
        b.grow(1);
        b.grow(SIZE_MAX);
      },
      ::testing::ExitedWithCode(42), "");
}

TEST(StringList, CompanionsFollowTheirStrings) {
  StringList list;
  EXPECT_EQ(list.add("a", u"x"), 0u);
  EXPECT_EQ(list.add("b"), 2u);
  EXPECT_EQ(list.add("c", u"z"), 4u);
  list.add("d", u"");  // an empty companion is no companion
  // size counts strings, not companions.
  EXPECT_EQ(list.size(), 4u);

  // next returns strings in order with their companion or null. At the end it returns false and
  // sets s to null. rewind restarts, so the second pass sees the same sequence.
  for (int pass = 0; pass < 2; pass++) {
    const char* s;
    const char16_t* w;
    ASSERT_TRUE(list.next(&s, &w));
    EXPECT_STREQ(s, "a");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(wide(w), u"x");
    ASSERT_TRUE(list.next(&s, &w));
    EXPECT_STREQ(s, "b");
    EXPECT_EQ(w, nullptr);
    ASSERT_TRUE(list.next(&s, nullptr));  // companion not asked for, still consumed
    EXPECT_STREQ(s, "c");
    ASSERT_TRUE(list.next(&s, &w));
    EXPECT_STREQ(s, "d");
    EXPECT_EQ(w, nullptr);
    EXPECT_FALSE(list.next(&s, &w));
    EXPECT_EQ(s, nullptr);
    list.rewind();
  }

  // reset empties the list, which can then be filled again.
  list.reset();
  EXPECT_EQ(list.size(), 0u);
  const char* s;
  EXPECT_FALSE(list.next(&s, nullptr));
  list.add("again", u"w");
  char16_t w[8];
  char t[8];
  ASSERT_TRUE(list.nextCopy(t, w, 8));
  EXPECT_STREQ(t, "again");
  EXPECT_EQ(wide(w), u"w");
}

// nextCopy cuts both strings to size - 1 and terminates them. A missing companion gives an empty
// UTF-16 string. A null 8-bit buffer fails without advancing, since the next call still returns
// the first entry.
TEST(StringList, NextCopyIsBoundedAndTerminated) {
  StringList list;
  list.add("0123456789", u"abcdefghij");
  list.add("k");
  char t[4];
  char16_t w[4];
  EXPECT_FALSE(list.nextCopy(nullptr, w, 4));
  ASSERT_TRUE(list.nextCopy(t, w, 4));
  EXPECT_STREQ(t, "012");
  EXPECT_EQ(wide(w), u"abc");
  ASSERT_TRUE(list.nextCopy(t, w, 4));
  EXPECT_STREQ(t, "k");
  EXPECT_EQ(wide(w), u"");
  EXPECT_FALSE(list.nextCopy(t, w, 4));
}
