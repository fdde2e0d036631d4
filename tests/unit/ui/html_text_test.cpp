#include "ui/html_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string toHtml(const std::string& text) {
  std::vector<char> buffer(htmlBufferSize(text.size()));
  std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
  EXPECT_TRUE(textToHtml(buffer.data()));
  return buffer.data();
}

std::string toPlain(const std::string& text) {
  char* plain = htmlToPlainText(text.c_str());
  std::string result = plain ? plain : "<null>";
  std::free(plain);
  return result;
}

const std::string kStyle = "<style>body{font-family:\"Arial\";font-size:12;}</style>";

TEST(HtmlText, ClosingTagTest) {
  struct {
    const char* text;
    bool expected;
  } cases[] = {
      {"plain text", false},
      {"a</b>c", true},
      {"<b>bold, never closed", false},
      {"</", false},
      {"</abcdefghijklmnopq>", true},   // '>' at the 20th character
      {"</abcdefghijklmnopqr>", false}, // one further: too far
      {"< /p>", false},
      {"x</p", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hasClosingTag(c.text), c.expected) << c.text;
}

TEST(HtmlText, TextToHtml) {
  struct {
    const char* text;
    const char* body;
  } cases[] = {
      {"one\r\ntwo", "one\r\ntwo"},                 // a single line break is kept
      {"one\r\n\r\ntwo", "one<br>two"},             // a blank line: one <br>
      {"one\r\n\r\n\r\n\r\ntwo", "one<br><br><br>two"},
      {"a  b   c", "a &nbsp;b &nbsp;&nbsp;c"},     // first space of a run stays
      {"  lead", " &nbsp;lead"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(toHtml(c.text), kStyle + c.body) << c.text;

  // Worst case fits the buffer size the callers allocate.
  std::string spaces(500, ' ');
  EXPECT_EQ(toHtml(spaces).size(), kStyle.size() + 1 + 499 * 6);
}

TEST(HtmlText, PlainTextFallback) {
  struct {
    const char* text;
    const char* expected;
  } cases[] = {
      // What the pane shows for a plain script text: converted, then flattened.
      {"", ""},
      {"a  b", "a b"},
      {"<p>First</p><p>Second</P>", "First\r\n\r\nSecond\r\n\r\n"},
      {"line<br>next<BR>last", "line\r\nnext\r\nlast"},
      {"<STYLE>b{x:1}</Style>text</b>", "text"},
      {"Fish &amp; chips &copy;</b>", "Fish chips "},
      {"a & b ; c</i>", "a c"},        // '&' and ';' within 20 characters: dropped between
      {"x\r\n\r\ny</b>", "x y"},        // html: line ends fold into one space
      {"x\r\ny", "x\r\ny"},             // plain: kept
      {"a <unclosed", "a "},
  };
  for (const auto& c : cases) EXPECT_EQ(toPlain(c.text), c.expected) << c.text;

  EXPECT_EQ(toPlain(toHtml("Hello  world\r\n\r\nNext")), "Hello world\r\nNext");
}

}  // namespace
