#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/volume_name.h"

namespace {

std::string next(const char* name, bool oldNumbering, size_t capacity = 1024) {
  char buffer[1100];
  std::strcpy(buffer, name);
  if (!nextVolumeName(buffer, capacity, oldNumbering)) return "(no room)";
  return buffer;
}

}  // namespace

TEST(VolumeName, BothSchemes) {
  struct Case {
    const char* name;
    bool oldNumbering;
    const char* expected;
  } cases[] = {
      // New numbering counts the part number; the installer's "exe" (and
      // "sfx", or no extension) becomes "vyl".
      {"setup.part1.exe", false, "setup.part2.vyl"},
      {"setup.part9.exe", false, "setup.part10.vyl"},
      {"setup.part9.vyl", false, "setup.part10.vyl"},
      {"setup.part99.vyl", false, "setup.part100.vyl"},
      {"setup.part09.vyl", false, "setup.part10.vyl"},
      {"SETUP.PART1.SFX", false, "SETUP.PART2.vyl"},
      {"setup.part3", false, "setup.part4"},  // "part3" is the extension and stays
      {"name.part1of3.vyl", false, "name.part2of3.vyl"},
      {"disk1.part3.vyl", false, "disk1.part4.vyl"},
      {"setup2.exe", false, "setup3.vyl"},
      {"dir\\sub.3\\setup.part1.exe", false, "dir\\sub.3\\setup.part2.vyl"},
      // Only the name part counts: a folder's digit or the drive letter is
      // never advanced; without a digit the old numbering's name follows.
      {"C:\\dir7\\setup.exe", false, "C:\\dir7\\setup.v00"},
      {"dir2/setup.exe", false, "dir2/setup.v00"},
      {"C:setup", false, "C:setup.v00"},
      // Old numbering counts in the extension.
      {"setup.exe", true, "setup.v00"},
      {"setup.vyl", true, "setup.v00"},
      {"setup", true, "setup.v00"},
      {"setup.", true, "setup.v00"},
      {"setup.v00", true, "setup.v01"},
      {"setup.v09", true, "setup.v10"},
      {"setup.v99", true, "setup.w00"},
      {"setup.999", true, "setup.A00"},
      {"setup.a", true, "setup.a00"},
      {"dir9\\setup.part4.exe", true, "dir9\\setup.part4.v00"},
  };
  for (const Case& c : cases) EXPECT_EQ(next(c.name, c.oldNumbering), c.expected) << c.name;
}

TEST(VolumeName, ResultThatDoesNotFitLeavesTheNameAlone) {
  // "part9" -> "part10" needs one more byte, ".vyl" four, "a" -> "a00" two.
  EXPECT_EQ(next("s.part9.vyl", false, 12), "(no room)");
  EXPECT_EQ(next("s.part9.vyl", false, 13), "s.part10.vyl");
  EXPECT_EQ(next("setup", true, 9), "(no room)");
  EXPECT_EQ(next("setup", true, 10), "setup.v00");
  EXPECT_EQ(next("setup.a", true, 9), "(no room)");
  std::string longName(1019, 'a');
  longName += ".v99";  // 1023 characters: the longest a path buffer holds
  EXPECT_EQ(next(longName.c_str(), true), std::string(1019, 'a') + ".w00");
  longName = std::string(1013, 'a') + ".part9.vyl";
  EXPECT_EQ(next(longName.c_str(), false), "(no room)");
}
