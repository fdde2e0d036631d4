#include "script/script_parser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "run/run_state.h"

namespace {

void setEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

struct Line {
  std::string name, value;
  bool hasValue, truncated;
};

// Every line of text as readScriptLine hands them out.
std::vector<Line> readAll(const std::string& text, bool withValue = true) {
  std::vector<Line> out;
  static char line[kScriptLineChars], value[kScriptLineChars];
  const char* pos = text.c_str();
  bool truncated, hasValue;
  while ((pos = readScriptLine(pos, line, withValue ? value : nullptr, kScriptLineChars,
                               &truncated, &hasValue)))
    out.push_back({line, withValue ? value : "", hasValue, truncated});
  return out;
}

std::vector<std::string> fields(const std::string& value) {
  std::vector<std::string> out;
  const char* pos = value.c_str();
  char field[kScriptLineChars];
  for (int i = 0; i < 6; i++) {
    pos = splitScriptField(pos, field, sizeof field, i == 0);
    out.push_back(field);
  }
  return out;
}

std::string block(const std::string& text) {
  char* b = readScriptBlock(text.c_str());
  std::string s = b ? b : "<null>";
  std::free(b);
  return s;
}

TEST(ScriptLine, NamesValuesAndLineEnds) {
  struct Case {
    const char* text;
    std::vector<Line> lines;
  } cases[] = {
      {"Silent=1\r\nTitle=A=B", {{"Silent", "1", true, false}, {"Title", "A=B", true, false}}},
      {"Silent=1\nTitle=A=B\n", {{"Silent", "1", true, false}, {"Title", "A=B", true, false}}},
      // Nothing is trimmed: the name keeps its space.
      {"Path = x", {{"Path ", " x", true, false}}},
      {"NoValue\n\nX=", {{"NoValue", "", false, false}, {"", "", false, false}, {"X", "", true, false}}},
      // A lone CR takes the next character along; at the very end it takes
      // nothing.
      {"ab\rXcd\r", {{"ab", "", false, false}, {"cd", "", false, false}}},
  };
  for (const Case& c : cases) {
    std::vector<Line> got = readAll(c.text);
    ASSERT_EQ(c.lines.size(), got.size()) << c.text;
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(c.lines[i].name, got[i].name) << c.text << " line " << i;
      EXPECT_EQ(c.lines[i].value, got[i].value) << c.text << " line " << i;
      EXPECT_EQ(c.lines[i].hasValue, got[i].hasValue) << c.text << " line " << i;
    }
  }
  // Without a value buffer every "=" is an ordinary character.
  EXPECT_EQ("a=b", readAll("a=b", false)[0].name);
}

TEST(ScriptLine, LongLinesAreCutAfter4095CharactersWithTheEqualsSignCounted) {
  std::vector<Line> got = readAll(std::string(5000, 'a') + "\nZ");
  ASSERT_EQ(3u, got.size());
  EXPECT_EQ(std::string(4095, 'a'), got[0].name);
  EXPECT_TRUE(got[0].truncated);
  EXPECT_EQ(std::string(905, 'a'), got[1].name);
  EXPECT_FALSE(got[1].truncated);
  EXPECT_EQ("Z", got[2].name);

  got = readAll("T=" + std::string(4200, 'v'));
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ("T", got[0].name);
  EXPECT_EQ(std::string(4093, 'v'), got[0].value);
  EXPECT_EQ(std::string(107, 'v'), got[1].name);
}

TEST(ScriptLine, ValuesExpandEnvironmentReferencesButUnknownOnesStay) {
  setEnv("VYL_SCRIPT_TEST", "expanded");
  EXPECT_EQ("[expanded] %VYL_NOT_SET_X% 100%", readAll("T=[%VYL_SCRIPT_TEST%] %VYL_NOT_SET_X% 100%")[0].value);
  // A reference that expands past the buffer is cut, never overrun.
  setEnv("VYL_SCRIPT_BIG", std::string(3000, 'b'));
  std::string big = readAll("T=%VYL_SCRIPT_BIG%%VYL_SCRIPT_BIG%")[0].value;
  EXPECT_LE(big.size(), 4095u);
  EXPECT_EQ(std::string::npos, big.find_first_not_of('b'));
}

TEST(ScriptField, QuotesCommasAndDoubledQuotes) {
  struct Case {
    const char* value;
    std::vector<std::string> fields;
  } cases[] = {
      {"a,\"b,c\",\"\"d\"\"", {"a", "b,c", "\"d\"", "", "", ""}},
      {"\"\",x", {"", "x", "", "", "", ""}},
      {" a , \t b,c", {" a ", "b", "c", "", "", ""}},
      // A quote with no partner is an ordinary character.
      {"say \"hi", {"say \"hi", "", "", "", "", ""}},
      // A quote opens a stretch when its partner is in a later field.
      {"a\"b,c\"d,e", {"ab,cd", "e", "", "", "", ""}},
      {"1,2,3,4,5,6,7", {"1", "2", "3", "4", "5", "6"}},
      {"", {"", "", "", "", "", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fields, fields(c.value)) << c.value;

  // A small field buffer cuts the field and still finds the next one.
  char small[4];
  const char* next = splitScriptField("abcdefg,h", small, sizeof small, true);
  EXPECT_STREQ("abc", small);
  ASSERT_NE(nullptr, next);
  EXPECT_STREQ("h", next);
}

TEST(ScriptBlock, BracesLineEndsAndTrailingSpaces) {
  struct Case {
    const char* text;
    const char* block;
  } cases[] = {
      {"{\r\nline one  \r\nline two\r\n}\r\nTitle=x", "line one\r\nline two\r\n"},
      {"{ with more text\nA\n} rest\nB", "A\r\n"},
      // Without "{" and "}" the block runs to the end of the script.
      {"A\nB", "A\r\nB\r\n"},
      {"}", ""},
      {"", ""},
      // "{" is skipped only while nothing was taken.
      {"\n{\n}", "\r\n{\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.block, block(c.text)) << c.text;
}

TEST(ScriptBlock, CutLinesAreJoinedAndTheTextStopsAtItsLimit) {
  std::string longLine(5000, 'x');
  longLine[4094] = ' ';  // a cut piece keeps its trailing space
  EXPECT_EQ(longLine + "\r\n", block(longLine + "\n}"));

  std::string many;
  for (int i = 0; i < 100; i++) many += std::string(1000, char('a' + i % 26)) + "\n";
  std::string got = block(many);
  EXPECT_EQ(65u * 1002, got.size());  // the 66th line would pass 65531
  EXPECT_LT(got.size(), kScriptBlockBytes);
}

}  // namespace
