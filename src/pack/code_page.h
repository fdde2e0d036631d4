// UTF-8 text in a Windows code page, for texts the Windows module shows
// through the system's 8-bit functions.
#pragma once
#include <string>

// Whether the maker can write texts in this code page (the Windows code pages
// of the languages the module may be translated to).
bool knownCodePage(int codePage);

// utf8 in codePage into out. False when the text holds a character the code
// page lacks (no look-alike is put in its place) or is not valid UTF-8.
bool encodeCodePage(const std::string& utf8, int codePage, std::string& out);
