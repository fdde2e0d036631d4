// Linux character sets: UTF-8 as the 8-bit code page, code page 437 as OEM.
#include <gtest/gtest.h>

#include <string>

#include "run/run_state.h"
#include "util/paths.h"
#include "util/strings.h"

TEST(PosixCharsets, LeadByteTableIsMultiByteWithoutLeadBytes) {
  fillLeadByteTable();
  EXPECT_EQ(g_state.leadByteTable[256], 1);
  for (int c = 0; c < 256; c++) ASSERT_EQ(g_state.leadByteTable[c], 0) << c;
  // UTF-8 bytes never hide a separator, so byte steps find the right one.
  EXPECT_STREQ(pointToName("d\xC3\xA9j\xC3\xA0\\caf\xC3\xA9"), "caf\xC3\xA9");
  std::memset(g_state.leadByteTable, 0, sizeof g_state.leadByteTable);
}

TEST(PosixCharsets, CaseFoldsBeyondAscii) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"caf\xC3\xA9", "CAF\xC3\x89", true},                          // é / É
      {"\xD0\xBF\xD1\x80\xD0\xB8", "\xD0\x9F\xD0\xA0\xD0\x98", true},  // при / ПРИ
      {"\xCE\xB1\xCF\x82", "\xCE\x91\xCE\xA3", true},                  // final sigma
      {"\xC5\x82\xC3\xB3" "d\xC5\xBA", "\xC5\x81\xC3\x93" "D\xC5\xB9", true},  // łódź / ŁÓDŹ
      {"\xC3\xBF", "\xC5\xB8", true},                                  // ÿ / Ÿ
      {"\xC3\xA9", "e", false},
      {"\xFF", "\xFE", false},  // malformed bytes still differ
      {"\xFF", "\xFF", true},
  };
  for (const Case& c : cases) EXPECT_EQ(compareNoCase(c.a, c.b) == 0, c.equal) << c.a << " / " << c.b;
  EXPECT_LT(compareNoCase("a", "\xC3\xA9"), 0);
  EXPECT_GT(compareNoCase("\xC3\xA9", "z"), 0);
  EXPECT_EQ(compareNoCaseN("\xC3\xA9x", "\xC3\x89y", 2), 0);
}

TEST(PosixCharsets, WildcardsFoldNonAsciiCharacters) {
  EXPECT_TRUE(wildcardMatch("\xC3\x89T\xC3\x89.*", "\xC3\xA9t\xC3\xA9.txt"));
  EXPECT_TRUE(wildcardMatch("?t\xC3\xA9", "\xC3\xA9t\xC3\x89"));  // ? is one character
  EXPECT_FALSE(wildcardMatch("??t", "\xC3\xA9t"));
  EXPECT_TRUE(wildcardMatch("*.\xD0\x94\xD0\x9E\xD0\x9A", "a.\xD0\xB4\xD0\xBE\xD0\xBA"));
  EXPECT_TRUE(matchMask("\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9\\f"));
}

TEST(PosixCharsets, UnicodeConversions) {
  char16_t w[16];
  ASSERT_TRUE(ansiToWide("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", w, 16));
  EXPECT_EQ(std::u16string(w), u"\u00E9\u20AC\xD83D\xDE00");
  ASSERT_TRUE(ansiToWide("a\xFF" "b\xC3", w, 16));  // malformed bytes become U+FFFD
  EXPECT_EQ(std::u16string(w), u"a\uFFFDb\uFFFD");
  EXPECT_FALSE(ansiToWide("\xF0\x9F\x98\x80", w, 2));  // a pair needs two places

  char a[16];
  ASSERT_TRUE(wideToAnsi(u"\u00E9\xD83D\xDE00", a, 16));
  EXPECT_STREQ(a, "\xC3\xA9\xF0\x9F\x98\x80");
  ASSERT_TRUE(wideToAnsi(u"x\xD800y", a, 16));  // a lone surrogate
  EXPECT_STREQ(a, "x\xEF\xBF\xBDy");
  EXPECT_FALSE(wideToAnsi(u"\u20AC", a, 3));
  EXPECT_STREQ(a, "");
}

TEST(PosixCharsets, OemIsCodePage437) {
  char buf[32];
  oemToAnsi("caf\x82 \x9C\xE1", buf, sizeof buf);
  EXPECT_STREQ(buf, "caf\xC3\xA9 \xC2\xA3\xC3\x9F");  // café £ß

  // In place the text gets longer; what does not fit is dropped whole.
  char grow[8] = "\x82\x82\x82\x82";
  oemToAnsi(grow, grow, sizeof grow);
  EXPECT_STREQ(grow, "\xC3\xA9\xC3\xA9\xC3\xA9");
  char same[16] = "ab\x82" "cd";
  oemToAnsi(same, same, sizeof same);
  EXPECT_STREQ(same, "ab\xC3\xA9" "cd");

  char back[16] = "caf\xC3\xA9 \xE2\x82\xAC";
  ansiToOem(back, back, sizeof back);
  EXPECT_STREQ(back, "caf\x82 ?");  // no euro sign in code page 437

  EXPECT_EQ(upperOemChar('\x82'), '\x90');  // é -> É
  EXPECT_EQ(upperOemChar('\x87'), '\x80');  // ç -> Ç
  EXPECT_EQ(upperOemChar('\x81'), '\x9A');  // ü -> Ü
  EXPECT_EQ(upperOemChar('\xE1'), '\xE1');  // ß has no single upper case
  EXPECT_EQ(toUpperChar('\x84'), '\x8E');   // ä -> Ä
}

TEST(PosixCharsets, NativeSeparators) {
  char path[] = "dir\\sub\\f.txt";
  toNativeSeparators(path);
  EXPECT_STREQ(path, "dir/sub/f.txt");
}
