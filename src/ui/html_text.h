// Text conversions for the text panes: a script text is either HTML (it has
// at least one closing tag) or plain text that we turn into HTML, and when no
// browser can show it the pane gets a plain-text rendering of either.
#pragma once
#include <cstddef>

// True when the text holds "</" followed within the next 18 characters by '>'
// (the third to the twentieth character counted from the '<').
bool hasClosingTag(const char* text);

// Bytes a buffer needs so textToHtml can convert a text of this length in
// place; also the size of the block the browser document is built in. A
// length too large gives the largest size, which no allocation satisfies.
inline size_t htmlBufferSize(size_t textLength) {
  return textLength > (static_cast<size_t>(-1) - 256) / 6 ? static_cast<size_t>(-1) : textLength * 6 + 256;
}

// Converts plain text to HTML in place: a style line first, the characters
// that HTML gives a meaning ('&', '<', '>') as character references, runs of
// blank lines become <br>, runs of spaces keep their width with &nbsp;.
// Returns false (text left as it was) when the result would not fit in
// bufferSize bytes or the working buffer cannot be allocated. The one-argument
// form assumes a buffer of htmlBufferSize(strlen(buffer)) bytes, which always
// fits.
bool textToHtml(char* buffer, size_t bufferSize);
bool textToHtml(char* buffer);

// A newly allocated plain text (free with std::free): tags dropped, <br> and
// </p> turned into line breaks, style elements removed, runs of spaces
// folded. The character references for '&', '<', '>', '"', '\'', the
// no-break space and numbered ASCII characters give their character; any
// other reference gives nothing. Null when memory runs out.
char* htmlToPlainText(const char* text);

// What a pane control shows when no browser can: the text as plain text, the
// same way a plain text and an HTML text would look in the browser (a plain
// text goes through textToHtml first). Newly allocated (std::free); null when
// memory runs out.
char* paneFallbackText(const char* text);

// The HTML document the browser view loads for a script text, built in block
// (blockSize bytes; htmlBufferSize(strlen(text)) always suffice; the caller
// clears it, the stream that reads it covers the whole block):
//   "<html>", with utf8 a head naming the charset "utf-8", then an HTML text
//   after its leading "<html>" (any case, leading spaces skipped) or whole
//   followed by "</html>"; a plain text converted by textToHtml and closed by
//   "</html>".
// With utf8 the document is then converted from the ANSI code page to UTF-8
// behind a byte order mark; when that fails the block keeps the ANSI text and
// its charset name is spoiled ("_tf-8") so the browser reads it in its
// default charset. The UTF-8 form takes at most blockSize - 3 bytes. Returns
// false when the block is too small for the ANSI document.
bool buildHtmlDocument(const char* text, bool utf8, char* block, size_t blockSize);
