// Text conversions for the text panes: a script text is either HTML (it has
// at least one closing tag) or plain text that we turn into HTML, and when no
// browser can show it the pane gets a plain-text rendering of either.
#pragma once
#include <cstddef>

// True when the text holds "</" followed within the next 18 characters by '>'
// (the third to the twentieth character counted from the '<').
bool hasClosingTag(const char* text);

// Bytes a buffer needs so textToHtml can convert a text of this length in
// place.
inline size_t htmlBufferSize(size_t textLength) { return textLength * 6 + 256; }

// Converts plain text to HTML in place: a style line first, runs of blank
// lines become <br>, runs of spaces keep their width with &nbsp;. The buffer
// must hold htmlBufferSize(strlen(buffer)) bytes. Returns false (text left as
// it was) when the working buffer cannot be allocated.
bool textToHtml(char* buffer);

// A newly allocated plain text (free with std::free): tags dropped, <br> and
// </p> turned into line breaks, style elements and character references
// removed, runs of spaces folded. Null when memory runs out.
char* htmlToPlainText(const char* text);
