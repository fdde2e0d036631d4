/*
 * Tests the path helpers: splitting a path into folder, name and extension, stripping roots and
 * ".." climbs to get a safe relative path, checking and repairing file names, wildcard and mask
 * matching, and detecting Windows reserved names. Several helpers read g_state.leadByteTable. The
 * PathsDoubleByte fixture makes 0x81 a lead byte and zeroes the table again afterwards.
 * SingleByteSplitsAtTheSameBytes clears it itself. Later tests rely on a zeroed, single-byte
 * table. Cases are table-driven and stream the input on failure.
 */
#include <gtest/gtest.h>

#include <string>

#include "run/run_state.h"
#include "util/paths.h"

namespace {
// Wraps a UTF-16 pointer in a string so EXPECT_EQ compares contents rather than addresses.
std::u16string wide(const char16_t* s) { return s; }

class PathsDoubleByte : public ::testing::Test {
 protected:
  // Entry 256 switches double-byte handling on; a flagged 0x81 has no effect without it.
  void SetUp() override {
    std::memset(g_state.leadByteTable, 0, sizeof g_state.leadByteTable);
    g_state.leadByteTable[256] = 1;
    g_state.leadByteTable[0x81] = 1;
  }
  void TearDown() override { std::memset(g_state.leadByteTable, 0, sizeof g_state.leadByteTable); }
};
}  // namespace

TEST(Paths, NameExtensionAndLastChar) {
  struct Case {
    const char* path;
    const char* name;
    const char* ext;  // nullptr: none
  } cases[] = {
      {"C:", "", nullptr},
      {"\\", "", nullptr},
      {"", "", nullptr},
      {"dir/file", "file", nullptr},
      {"C:name.txt", "name.txt", ".txt"},
      {"c:\\dir\\a.b", "a.b", ".b"},
      {"dir.x\\name", "name", nullptr},
      {"a.b.c", "a.b.c", ".c"},
      {"dir\\name.", "name.", "."},
  };
  // A drive prefix such as "C:" counts as no name. A dot only in a folder ("dir.x\\name") gives no
  // extension. A trailing dot yields "." as the extension.
  for (const Case& c : cases) {
    EXPECT_STREQ(pointToName(c.path), c.name) << c.path;
    const char* ext = pointToExtension(c.path);
    if (c.ext == nullptr)
      EXPECT_EQ(ext, nullptr) << c.path;
    else
      EXPECT_STREQ(ext, c.ext) << c.path;
  }
  const char* s = "abc";
  // pointToLastChar points at the final character, s + 2 for "abc". For an empty string it points
  // at the terminator, compared here as an empty string.
  EXPECT_EQ(pointToLastChar(s), s + 2);
  EXPECT_EQ(pointToLastChar(""), std::string(""));

  struct WCase {
    const char16_t* path;
    const char16_t* name;
  } wcases[] = {{u"C:", u""}, {u"C:x", u"x"}, {u"a\\b/c", u"c"}, {u"\\", u""}, {u"", u""}, {u"n", u"n"}};
  // The UTF-16 twin splits on both backslash and slash, so "a\\b/c" gives "c".
  for (const WCase& c : wcases) EXPECT_EQ(wide(pointToNameW(c.path)), wide(c.name));
}

TEST_F(PathsDoubleByte, TrailBytesAreNotSeparatorsOrDots) {
  // 0x81 0x5C is one character: no separator in the name.
  EXPECT_STREQ(pointToName("\x81\\name"), "\x81\\name");
  // With 0x81 as a lead byte, the backslash after it is a trail byte. So the last real separator
  // is the one after "dir", and the name keeps both bytes.
  EXPECT_STREQ(pointToName("dir\\\x81\\"), "\x81\\");
  const char* s = "a\x81\\";
  // The last character of "a\x81\\" starts at the lead byte, s + 1, not at the trail byte.
  EXPECT_EQ(pointToLastChar(s), s + 1);
  // A double-byte first character whose trail byte is a colon is no drive.
  EXPECT_STREQ(pointToName("\x81:x"), "\x81:x");
  // With no destination toBackslashes converts in place; the slash here is a trail byte and must
  // stay.
  char path[16] = "\x81/x";
  toBackslashes(path, nullptr, 0);
  EXPECT_STREQ(path, "\x81/x");
}

// With the table zeroed, 0x81 is a plain byte and the same input splits at the backslash; this
// also leaves the table cleared for later tests.
TEST(Paths, SingleByteSplitsAtTheSameBytes) {
  std::memset(g_state.leadByteTable, 0, sizeof g_state.leadByteTable);
  EXPECT_STREQ(pointToName("\x81\\name"), "name");
}

TEST(Paths, HasExtensionAndWildcards) {
  // hasExtension ignores case and looks only at the final name, so a dot in a folder or "vyl2"
  // does not count.
  EXPECT_TRUE(hasExtension("x\\setup.VYL", "vyl"));
  EXPECT_FALSE(hasExtension("x.vyl\\setup", "vyl"));
  EXPECT_FALSE(hasExtension("setup.vyl2", "vyl"));
  // hasWildcards checks the UTF-16 name when it is non-null and non-empty, otherwise the 8-bit
  // one; with both null it finds none.
  EXPECT_TRUE(hasWildcards("a*", nullptr));
  EXPECT_TRUE(hasWildcards("a?", u""));
  EXPECT_FALSE(hasWildcards("a*", u"plain"));  // the UTF-16 name decides when given
  EXPECT_TRUE(hasWildcards(nullptr, u"x?"));
  EXPECT_FALSE(hasWildcards(nullptr, nullptr));
}

TEST(Paths, FolderPartAndRemoveNamePart) {
  char out[8];
  copyFolderPart("dir\\sub\\f", out, sizeof out);
  EXPECT_STREQ(out, "dir\\sub");
  // The copy is bounded: size 3 keeps "ab" and the terminator.
  copyFolderPart("abc\\f", out, 3);
  EXPECT_STREQ(out, "ab");
  // With no separator the folder part is empty.
  copyFolderPart("f", out, sizeof out);
  EXPECT_STREQ(out, "");

  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"name", ""},
      {"\\name", "\\"},
      {"C:\\name", "C:\\"},
      {"C:name", "C:"},
      {"C:\\dir\\name", "C:\\dir"},
      {"dir\\name", "dir"},
      {"\\\\server\\share\\name", "\\\\server\\share"},
  };
  // removeNamePart keeps the separator that forms a root ("\\name" gives "\\", "C:\\name" gives
  // "C:\\") but drops one between folder and name. A UNC path keeps server and share.
  for (const Case& c : cases) {
    char buf[64];
    copyString(buf, c.in, sizeof buf);
    removeNamePart(buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
}

TEST(Paths, SafeRelativePath) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"..\\..\\a\\b", "a\\b"},
      {"C:\\a\\..\\b", "b"},
      {"\\\\srv\\share\\dir\\f", "dir\\f"},
      {"\\a", "a"},
      {"a\\..b", "a\\..b"},
      {"..", ""},
      {"...", "..."},
      {"\\\\server", "server"},
      {"\\\\srv\\share", "srv\\share"},
      {"C:x", "x"},
      {"/../x", "x"},
      {"x\\..", "x\\.."},
      {"..\\..\\x", "x"},
      {"C:\\x", "x"},
      {"/abs", "abs"},
      {"a\\..\\..\\b", "b"},
      {"a/../../b", "b"},
      {".\\.\\x", "x"},
      {"\\.\\..\\x", "x"},
      {"..name", "..name"},
      {"C:..\\C:\\\\\\srv\\sh\\..\\y", "y"},
      {"C:\\\\\\srv\\share\\x", "srv\\share\\x"},  // the drive goes first, then the separators
      {"a\\b\\..\\..\\..", ""},
      {"", ""},
  };
  // The drive, leading separators, and a UNC server and share that have a name after them are
  // dropped. Leading "." and ".." parts go too, and so does a climb that would go above the start
  // ("a\\..\\..\\b" gives "b"). "x\\.." and names merely beginning with dots are kept.
  for (const Case& c : cases) {
    char out[64];
    const char* rest = makeSafeRelativePath(c.in, out);
    EXPECT_STREQ(rest, c.out) << c.in;
    EXPECT_STREQ(out, c.out) << c.in;
    // The returned text is checked to start at or after the input's start, as a suffix of the
    // input.
    EXPECT_GE(rest, c.in);
  }
}

TEST(Paths, SafeRelativePathNeverLeavesAClimb) {
  // Whatever the input, the result has no ".." component and no root.
  const char* parts[] = {"..", ".", "a", "C:", "\\", "/", "\\\\", "b.", "..x"};
  const int n = sizeof parts / sizeof parts[0];
  for (int i = 0; i < n * n * n * n; i++) {
    std::string in;
    // Each i selects four parts by its base-n digits, so all 9^4 = 6561 combinations are tried.
    for (int k = 0, v = i; k < 4; k++, v /= n) in += parts[v % n];
    std::string out = makeSafeRelativePath(in.c_str(), nullptr);
    std::string w;
    // Slashes are folded to backslashes so one set of checks covers both separators.
    for (char ch : out) w += ch == '/' ? '\\' : ch;
    // A trailing "\\.." is not checked here, since "x\\.." is an expected output above.
    EXPECT_NE(w, "..") << in;
    EXPECT_EQ(w.rfind("..\\", 0), std::string::npos) << in;
    EXPECT_EQ(w.find("\\..\\"), std::string::npos) << in;
    EXPECT_FALSE(!w.empty() && w[0] == '\\') << in;
    EXPECT_FALSE(w.size() >= 2 && w[1] == ':') << in;
  }
}

TEST(Paths, SafeRelativePathCopiesInPlaceAndBounded) {
  char buf[32] = "..\\..\\dir\\f";
  // Source and destination may be the same buffer.
  makeSafeRelativePath(buf, buf);
  EXPECT_STREQ(buf, "dir\\f");

  std::string longPath = "\\" + std::string(2000, 'a');
  char out[kPathChars + 8];
  std::memset(out, 'x', sizeof out);
  makeSafeRelativePath(longPath.c_str(), out);
  // Output is capped at kPathChars places including the terminator, so 2000 characters give
  // kPathChars - 1. out[kPathChars], past the cap, is left as 'x'.
  EXPECT_EQ(std::strlen(out), kPathChars - 1);
  EXPECT_EQ(out[kPathChars], 'x');
}

TEST(Paths, SafeRelativePathW) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"..\\..\\a\\b", u"a\\b"},
      {u"C:\\a\\..\\b", u"b"},
      {u"\\\\srv\\share\\dir\\f", u"dir\\f"},
      {u"/../x", u"x"},
      {u"\\\\srv/share\\x", u"srv/share\\x"},  // no UNC: it needs two more backslashes
      {u"x\\..", u"x\\.."},
      {u"..", u""},  // a lone ".." would be the parent folder
      {u"a\\..\\..\\\u00E9", u"\u00E9"},
  };
  for (const Case& c : cases) {
    char16_t out[64];
    EXPECT_EQ(wide(makeSafeRelativePathW(c.in, out)), wide(c.out));
    EXPECT_EQ(wide(out), wide(c.out));
  }
  std::u16string longPath(3000, u'b');
  char16_t out[kPathChars];
  makeSafeRelativePathW(longPath.c_str(), out);
  // The UTF-16 version has the same cap; out here has exactly kPathChars places.
  EXPECT_EQ(wideLength(out), kPathChars - 1);
}

TEST(Paths, ValidNamesAndRepair) {
  struct Case {
    const char* name;
    bool valid;
    const char* repaired;
  } cases[] = {
      {"ab:c", false, "ab_c"},
      {"a:b", true, "a:b"},
      {"C:name", true, "C:name"},
      {"dir \\name", false, "dir_\\name"},
      {"dir /name", false, "dir_/name"},
      {"", false, ""},
      {"a?b:c d \\e", false, "a_b_c d_\\e"},
      {"x<y>z|\"*", false, "x_y_z___"},
      {"tab\there", false, "tab_here"},
      {"caf\xE9 ok", true, "caf\xE9 ok"},
      {"dir\\name.txt", true, "dir\\name.txt"},
  };
  // The cases show what counts as invalid: an empty name, a control character, any of ?<>|"*, a
  // colon other than as the second character ("a:b" passes, "ab:c" fails), and a space just before
  // a separator. replaceInvalidChars puts '_' in each such place and leaves the rest.
  for (const Case& c : cases) {
    EXPECT_EQ(isValidFileName(c.name), c.valid) << c.name;
    char buf[64];
    copyString(buf, c.name, sizeof buf);
    replaceInvalidChars(buf);
    EXPECT_STREQ(buf, c.repaired) << c.name;
  }
}

TEST(Paths, ToBackslashes) {
  char src[16] = "a/b\\c/";
  char dst[16];
  // toBackslashes copies with every slash turned into a backslash and returns dst, leaving src
  // untouched.
  EXPECT_EQ(toBackslashes(src, dst, sizeof dst), dst);
  EXPECT_STREQ(dst, "a\\b\\c\\");
  EXPECT_STREQ(src, "a/b\\c/");
  char small[6] = "zzzzz";
  EXPECT_EQ(toBackslashes(src, small, 6), small);  // six characters need seven places
  // When dst is too small it receives an empty string.
  EXPECT_STREQ(small, "");
  // With a null dst the source itself is changed and returned.
  EXPECT_EQ(toBackslashes(src, nullptr, 0), src);
  EXPECT_STREQ(src, "a\\b\\c\\");
}

TEST(Paths, DriveAndRoot) {
  // isDriveSpec needs a letter followed by a colon; digits, empty and one-character inputs fail.
  EXPECT_TRUE(isDriveSpec("c:\\x"));
  EXPECT_TRUE(isDriveSpec("Z:"));
  EXPECT_FALSE(isDriveSpec("1:"));
  EXPECT_FALSE(isDriveSpec(""));
  EXPECT_FALSE(isDriveSpec("c"));
  struct Case {
    const char* path;
    const char* root;
  } cases[] = {
      {"c:\\x", "c:\\"},
      {"c:", "c:\\"},
      {"\\\\srv\\share\\x", "\\\\srv\\share\\"},
      {"\\\\srv\\share", "\\\\srv\\share"},
      {"\\\\server", ""},
      {"x\\y", ""},
      {"\\x", ""},
  };
  for (const Case& c : cases) {
    char root[64] = "junk";
    // getPathRoot gives "c:\\" even for a bare "c:". It keeps the trailing backslash of a UNC
    // share only when the input has one. It returns an empty root for a lone server, a relative
    // path or a path rooted without a drive. Starting from "junk" shows it always writes.
    getPathRoot(c.path, root);
    EXPECT_STREQ(root, c.root) << c.path;
  }
  char tiny[5];
  // With size 5 the root is cut to four characters and a terminator.
  getPathRoot("\\\\srv\\share\\x", tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "\\\\sr");
}

TEST(Paths, WildcardMatch) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.", "abc", true},
      {"*.", "abc.", true},
      {"*.", "a.b", false},
      {"abc.*", "abc", true},
      {"abc.", "abc", true},
      {"a?c", "ac", false},
      {"a?c", "abc", true},
      {"a*b", "ab", true},
      {"*", "", true},
      {"**", "", false},
      {"*b", "", false},
      {"*.t?t", "a.b.txt", true},
      {"*.*", "abc", true},
      {"*.*", "a.b", true},
      {"*.txt", "a.b.txt", true},
      {"*.txt", "a.txt", true},
      {"*.TXT", "a.txt", true},
      {"*.txt", "a.txt2", false},
      {"*.txt", "atxt", false},
      {"README", "readme", true},
      {"read?e", "README", true},
      {"*me", "readme", true},
      {"r*d*e", "readme", true},
      {"r*x*e", "readme", false},
      {"", "", true},
      {"", "a", false},
      {"a", "", false},
      {"?", "", false},
      {"a.b", "a.b", true},
      {"a.b", "a", false},
  };
  // Matching ignores case. "*." matches names with no dot or a trailing dot. "abc.*" and "abc."
  // also match "abc", which has no extension. "?" needs exactly one character. A literal tail must
  // match to the end ("a.txt2" fails).
  for (const Case& c : cases)
    EXPECT_EQ(wildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

TEST(Paths, MatchMask) {
  struct Case {
    const char* mask;
    const char* name;
    bool match;
  } cases[] = {
      {"dir", "dir\\sub\\f", true},
      {"dir", "dirx\\f", false},
      {"DIR", "dir/sub", true},
      {"dir\\", "dir\\f", true},
      {"dir\\*.txt", "dir\\sub\\f.txt", true},
      {"*.txt", "a\\b.txt", true},
      {"dir\\f.txt", "dir\\sub\\f.txt", false},
      {"dir\\*", "other\\dir\\x", false},
      {"a.txt", "b\\a.txt", false},
      {"*", "__vyl_x", false},
      {"*", "dir\\__VYL_x", false},
      {"*", "anything\\at\\all", true},
      {"d*\\f", "dir\\f", true},
      {"d*\\f", "dir\\g", false},
      {"dir\\f.txt", "dir\\f.txt", true},
      {"dir\\f.txt", "DIR\\F.TXT", true},
      {"dir\\f?.txt", "dir\\fa.txt", true},
      {"dir\\sub\\*", "dir\\f", false},
      {"dirlong", "dir", false},
  };
  // A plain mask matches a whole leading folder ("dir" matches "dir\\sub\\f" but not "dirx\\f"). A
  // wildcard final part may match names deeper below the mask's folder. "*" never matches a name
  // with a part starting "__vyl_" in any case.
  for (const Case& c : cases)
    EXPECT_EQ(matchMask(c.mask, c.name), c.match) << c.mask << " vs " << c.name;
}

TEST(Paths, WindowsReservedParts) {
  struct Case {
    const char16_t* path;
    bool reserved;
  } cases[] = {
      {u"NUL", true},          {u"nul", true},          {u"NUL.", true},
      {u"nul .txt", true},     {u"NUL:", true},         {u"Aux.log.txt", true},
      {u"COM1", true},         {u"com9.bin", true},     {u"COM0", true},
      {u"LPT1.txt", true},     {u"COM\u00B9", true},    {u"lpt\u00B3.x", true},
      {u"CON", true},          {u"prn", true},          {u"CONOUT$", true},
      {u"conin$.txt", true},   {u"sub\\NUL", true},     {u"NUL\\file", true},
      {u"a/b/Con  .x", true},  {u".. \\x", true},       {u"...", true},
      {u"a\\ .\\b", true},     {u". ", true},           {u"dir\\. .", true},
      {u"NULL", false},        {u"NUL_", false},        {u"xNUL", false},
      {u"a.NUL", false},       {u"COM10", false},       {u"LPT", false},
      {u"CONSOLE", false},     {u"COMA", false},        {u" NUL", false},
      {u"..", true},           {u".", false},           {u"a\\..", true},
      {u"..x", false},         {u"a..", false},         {u"readme.", false},
      {u"a\\.\\b", false},     {u"", false},            {u"dir\\\\file", false},
  };
  // Every part between separators is checked. Device names such as CON, PRN, AUX, NUL, COM or LPT
  // with a digit or superscript digit, and CONIN$ or CONOUT$, are reserved in any case, whatever
  // follows after a dot, spaces or a colon. Parts made only of dots and spaces count too, except a
  // lone ".". An empty part is fine.
  for (const Case& c : cases)
    EXPECT_EQ(hasWindowsReservedPart(c.path), c.reserved)
        << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)).c_str();
}
