// Reading the installation script: lines, comma-separated fields and the
// blocks of multi-line texts. The script is an archive comment, so every
// byte is untrusted: every copy is bounded by the buffer sizes given and no
// read goes past the text's terminator.
#pragma once
#include <cstddef>

// Reads the line at pos into line (a buffer of size bytes). With a value
// buffer (also size bytes) the first "=" splits the line: line keeps the
// name, value receives the rest with %NAME% references expanded and
// *hasValue is set. A line is cut after size - 1 characters (the "="
// counts); *truncated is then set and the next call reads the rest as a
// line of its own. A CR ends a line and takes the character after it along
// (the LF of a pair); an LF ends it alone. Nothing is trimmed. Returns the
// position after the line, or nullptr at the end of the text.
const char* readScriptLine(const char* pos, char* line, char* value, size_t size,
                           bool* truncated, bool* hasValue);

// Copies the field at pos into field (fieldSize bytes) and returns where the
// next field starts, or nullptr when the value is used up (field is then
// empty). Commas separate fields; the blanks after a comma are skipped.
// Quotes group text with commas: a quote opens a quoted stretch only when
// another quote follows somewhere later, and is then not copied; a doubled
// quote gives one quote, except a pair that makes up the whole first field
// (firstField set), which is an empty quoted field.
const char* splitScriptField(const char* pos, char* field, size_t fieldSize,
                             bool firstField);

constexpr size_t kScriptBlockBytes = 65536;

// Reads the block of lines at pos: a first line starting with "{" is
// skipped, a line starting with "}" (or the end of the text) ends it. Each
// complete line ends with CR LF in place of its trailing spaces; the pieces
// of a cut line are joined. Not expanded. Stops before a line that would
// take the text past 65531 characters. Returns a malloc'ed text (free with
// std::free), or nullptr when memory runs out.
char* readScriptBlock(const char* pos);

// Expands the %NAME% references of text into out (outSize bytes, always
// terminated). Unknown names stay as written, percent signs included.
void expandScriptValue(const char* text, char* out, size_t outSize);
