#include <gtest/gtest.h>

#include <vector>

#include "crypt/key_derivation.h"

namespace {

std::vector<uint16_t> unitsOf(const char* text, size_t capacity = 127) {
  uint16_t units[200];
  size_t n = passwordToUnits(text, units, capacity);
  return std::vector<uint16_t>(units, units + n);
}

// The 8-bit code page here is UTF-8: multi-byte characters become one unit,
// characters beyond the first plane a surrogate pair, broken bytes U+FFFD.
TEST(PasswordTextTest, Utf8BecomesUtf16Units) {
  EXPECT_EQ(unitsOf("ab"), (std::vector<uint16_t>{'a', 'b'}));
  EXPECT_EQ(unitsOf("\xD0\xBF\xE2\x82\xAC"), (std::vector<uint16_t>{0x043F, 0x20AC}));
  EXPECT_EQ(unitsOf("\xF0\x9F\x98\x80"), (std::vector<uint16_t>{0xD83D, 0xDE00}));
  EXPECT_EQ(unitsOf("\xFFx\xC3"), (std::vector<uint16_t>{0xFFFD, 'x', 0xFFFD}));
  // Cut at the capacity, never in the middle of a pair.
  EXPECT_EQ(unitsOf("ab\xF0\x9F\x98\x80", 3), (std::vector<uint16_t>{'a', 'b'}));
  EXPECT_EQ(unitsOf(std::string(200, 'z').c_str()).size(), 127u);
}

}  // namespace
