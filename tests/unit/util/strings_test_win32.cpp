// The system's code pages and collation, exercised for real. Expectations
// that depend on the code pages in use check them first.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "run/run_state.h"
#include "util/paths.h"
#include "util/strings.h"

// Entry 256 must be on exactly when the ANSI code page has multi-byte characters, and each byte's
// flag must match IsDBCSLeadByte. The table is cleared afterwards for the other tests.
TEST(Win32Charsets, LeadByteTableFollowsTheSystem) {
  fillLeadByteTable();
  CPINFO info;
  ASSERT_TRUE(GetCPInfo(CP_ACP, &info));
  EXPECT_EQ(g_state.leadByteTable[256], info.MaxCharSize > 1 ? 1 : 0);
  for (int c = 0; c < 256; c++)
    ASSERT_EQ(g_state.leadByteTable[c], IsDBCSLeadByte(static_cast<BYTE>(c)) ? 1 : 0) << c;
  std::memset(g_state.leadByteTable, 0, sizeof g_state.leadByteTable);
}

TEST(Win32Charsets, CollationIgnoresCase) {
  EXPECT_EQ(compareNoCase("Setup.EXE", "setup.exe"), 0);
  EXPECT_LT(compareNoCase("a", "B"), 0);
  EXPECT_GT(compareNoCase("b", "A"), 0);
  EXPECT_EQ(compareNoCaseN("dir\\sub", "DIR\\x", 4), 0);
  // Accented cases run only under code page 1252, since other code pages map these bytes
  // differently.
  if (GetACP() == 1252) {
    EXPECT_EQ(compareNoCase("caf\xE9", "CAF\xC9"), 0);
    EXPECT_EQ(upperAnsiChar('\xE9'), '\xC9');
    EXPECT_TRUE(wildcardMatch("\xC9*", "\xE9t\xE9"));
  }
}

TEST(Win32Charsets, CodePageConversions) {
  char16_t w[16];
  char a[16];
  if (GetACP() == 1252) {
    ASSERT_TRUE(ansiToWide("caf\xE9\x80", w, 16));
    EXPECT_EQ(std::u16string(w), u"caf\u00E9\u20AC");
    ASSERT_TRUE(wideToAnsi(u"\u00E9\u20AC", a, 16));
    EXPECT_STREQ(a, "\xE9\x80");
  }
  // The OEM round trip needs both OEM code page 437 and ANSI code page 1252.
  if (GetOEMCP() == 437 && GetACP() == 1252) {
    char buf[16] = "caf\x82";
    oemToAnsi(buf, buf, sizeof buf);
    EXPECT_STREQ(buf, "caf\xE9");
    ansiToOem(buf, buf, sizeof buf);
    EXPECT_STREQ(buf, "caf\x82");
    EXPECT_STREQ(oemToAnsiStatic("\x82t\x82"), "\xE9t\xE9");
    EXPECT_EQ(upperOemChar('\x82'), '\x90');
  }
}

// On Windows toNativeSeparators leaves both kinds of separator in place.
TEST(Win32Charsets, NativeSeparatorsStay) {
  char path[] = "dir\\sub/f.txt";
  toNativeSeparators(path);
  EXPECT_STREQ(path, "dir\\sub/f.txt");
}
