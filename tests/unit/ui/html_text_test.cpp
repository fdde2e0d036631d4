#include "ui/html_text.h"
#include "util/strings.h"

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
      {"a<b> & c", "a&lt;b&gt; &amp; c"},       // a plain text shows its markup characters
  };
  for (const auto& c : cases) EXPECT_EQ(toHtml(c.text), kStyle + c.body) << c.text;

  // A buffer too small for the result leaves the text as it was.
  char small[64] = "a&b";
  EXPECT_FALSE(textToHtml(small, kStyle.size() + 3));
  EXPECT_STREQ(small, "a&b");
  EXPECT_TRUE(textToHtml(small, kStyle.size() + 8));
  EXPECT_EQ(std::string(small), kStyle + "a&amp;b");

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
      {"Fish &amp; chips &copy;</b>", "Fish & chips "},  // unknown references give nothing
      {"&lt;&GT;&quot;&#65;&#x42;&#233;&#;&#x;</b>", "<\"AB"},
      {"a&nbsp;&nbsp;b&nbsp;</b>", "a b "},
      {"a & b ; c</i>", "a c"},        // '&' and ';' within 20 characters: dropped between
      {"x\r\n\r\ny</b>", "x y"},        // html: line ends fold into one space
      {"x\r\ny", "x\r\ny"},             // plain: kept
      {"a <unclosed", "a "},
  };
  for (const auto& c : cases) EXPECT_EQ(toPlain(c.text), c.expected) << c.text;

}

TEST(HtmlText, PaneFallback) {
  struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"Hello  world\r\n\r\nNext", "Hello world\r\nNext"},
      {"a < b & c; d > e", "a < b & c; d > e"},  // plain: nothing taken for markup
      {"<p>Terms</p>x &amp; y<br>z", "Terms\r\n\r\nx & y\r\nz"},
      {"one\r\ntwo", "one two"},  // as the browser flows it
  };
  for (const auto& c : cases) {
    char* shown = paneFallbackText(c.text);
    ASSERT_TRUE(shown);
    EXPECT_STREQ(shown, c.shown) << c.text;
    std::free(shown);
  }
}

// The document as built, with the byte order mark and charset checked apart.
std::string document(const std::string& text, bool utf8, size_t extra = 0) {
  std::vector<char> block(htmlBufferSize(text.size()) + extra, 0);
  EXPECT_TRUE(buildHtmlDocument(text.c_str(), utf8, block.data(), block.size()));
  return std::string(block.data());
}

const std::string kBom = "\xEF\xBB\xBF";
const std::string kHead = "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>";

TEST(HtmlText, Document) {
  struct {
    const char* text;
    std::string body;
  } cases[] = {
      {"<b>Hi</b>", "<b>Hi</b></html>"},
      {"  <HTML><body>Hi</body></HTML>", "<body>Hi</body></HTML>"},  // no second <html>, spaces gone
      {"<b>x</b><html>", "<b>x</b><html></html>"},                   // only a leading one counts
      {"Hello  world\r\n\r\nNext", kStyle + "Hello &nbsp;world<br>Next</html>"},
      {"<html>not closed", kStyle + "&lt;html&gt;not closed</html>"},
      {"", kStyle + "</html>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(document(c.text, false), "<html>" + c.body) << c.text;
    EXPECT_EQ(document(c.text, true), kBom + "<html>" + kHead + c.body) << c.text;
  }

  // The worst plain text still fits the block the view allocates.
  std::string spaces(300, ' ');
  EXPECT_EQ(document(spaces, true).size(), kBom.size() + 6 + kHead.size() + kStyle.size() + 1 + 299 * 6 + 7);
  std::vector<char> tooSmall(6 + kStyle.size() + 3 + 7, 0);
  EXPECT_FALSE(buildHtmlDocument("abc", false, tooSmall.data(), tooSmall.size()));
  tooSmall.push_back(0);
  EXPECT_TRUE(buildHtmlDocument("abc", false, tooSmall.data(), tooSmall.size()));
}

TEST(HtmlText, DocumentCharset) {
  fillLeadByteTable();
  // Bytes above ASCII in the ANSI code page, whatever it is here.
  const std::string text = "<b>caf\xC3\xA9 \xE2\x82\xAC</b>";
  std::string ansi = "<html>" + kHead + text + "</html>";
  std::vector<char16_t> expected(ansi.size() + 1), decoded(ansi.size() * 2 + 1);
  ASSERT_TRUE(ansiToWide(ansi.c_str(), expected.data(), expected.size()));

  // The UTF-8 document reads back as the ANSI one did.
  std::string utf8 = document(text, true);
  ASSERT_EQ(utf8.substr(0, 3), kBom);
  utf8ToWide(utf8.c_str() + 3, decoded.data(), decoded.size());
  EXPECT_EQ(std::u16string(decoded.data()), std::u16string(expected.data()));

  // No room for the longer UTF-8 form: the ANSI text stays and names no
  // charset a browser knows.
  std::vector<char> block(ansi.size() + 1, 0);
  ASSERT_TRUE(buildHtmlDocument(text.c_str(), true, block.data(), block.size()));
  std::string spoiled = ansi;
  spoiled[spoiled.find("utf-8")] = '_';
  EXPECT_EQ(std::string(block.data()), spoiled);
}


}  // namespace
