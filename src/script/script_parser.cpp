#include "script/script_parser.h"

#include <cstdlib>
#include <cstring>

#include "script/script_platform.h"
#include "util/strings.h"

const char* readScriptLine(const char* pos, char* line, char* value, size_t size,
                           bool* truncated, bool* hasValue) {
  *truncated = false;
  *hasValue = false;
  if (value && size) value[0] = 0;
  if (size) line[0] = 0;
  if (!pos || !*pos || size == 0) return nullptr;

  size_t taken = 0;
  size_t valueStart = 0;
  const char* p = pos;
  for (;;) {
    char c = *p;
    if (c == 0) break;
    if (c == '\r') {
      p++;
      // A CR swallows the character after it (the LF of a pair), but never
      // the end of the text.
      if (*p) p++;
      break;
    }
    if (c == '\n') {
      p++;
      break;
    }
    if (taken == size - 1) {
      *truncated = true;
      break;
    }
    if (c == '=' && value && !*hasValue) {
      *hasValue = true;
      valueStart = taken;
      // The marking "=" takes a place of the line's length but is not kept:
      // the value's text starts where it stood.
      line[taken] = 0;
      p++;
      taken++;
      continue;
    }
    line[*hasValue ? taken - 1 : taken] = c;
    p++;
    taken++;
  }
  size_t stored = *hasValue ? taken - 1 : taken;
  line[stored] = 0;
  if (value && *hasValue) {
    expandScriptValue(line + valueStart, value, size);
    line[valueStart] = 0;
  }
  return p;
}

const char* splitScriptField(const char* pos, char* field, size_t fieldSize,
                             bool firstField) {
  if (fieldSize == 0) return nullptr;
  field[0] = 0;
  if (!pos || !*pos) return nullptr;
  size_t n = 0;
  bool inQuotes = false;
  auto put = [&](char c) {
    if (n + 1 < fieldSize) field[n++] = c;
  };
  const char* p = pos;
  while (*p) {
    char c = *p;
    if (c == '"') {
      bool emptyFirst = firstField && p == pos && !inQuotes && p[1] == '"' &&
                        (p[2] == ',' || p[2] == 0);
      if (p[1] == '"' && !emptyFirst) {
        put('"');
        p += 2;
        continue;
      }
      if (inQuotes) {
        inQuotes = false;
      } else if (std::strchr(p + 1, '"')) {
        inQuotes = true;
      } else {
        put('"');
      }
      p++;
      continue;
    }
    if (c == ',' && !inQuotes) {
      field[n] = 0;
      p++;
      while (*p == ' ' || *p == '\t') p++;
      return p;
    }
    // A lead byte and its trail byte travel together, so a trail byte is
    // never read as a quote or a comma.
    const char* next = nextChar(p);
    for (; p < next; p++) put(*p);
  }
  field[n] = 0;
  return p;
}

char* readScriptBlock(const char* pos) {
  constexpr size_t kLimit = 0xFFFB;
  char* text = static_cast<char*>(std::malloc(kScriptBlockBytes));
  if (!text) return nullptr;
  text[0] = 0;
  size_t length = 0;
  char line[kScriptLineChars];
  bool truncated = false, hasValue = false;
  while ((pos = readScriptLine(pos, line, nullptr, sizeof line, &truncated, &hasValue))) {
    if (length == 0 && line[0] == '{') continue;
    if (line[0] == '}') break;
    size_t lineLength = std::strlen(line);
    // The line break after the previous line is not counted; the buffer still
    // holds the largest text this allows, its own line break and the end.
    size_t counted = length;
    if (counted >= 2 && text[counted - 2] == '\r' && text[counted - 1] == '\n') counted -= 2;
    if (lineLength + counted > kLimit) break;
    std::memcpy(text + length, line, lineLength + 1);
    length += lineLength;
    if (!truncated) {
      while (length > 0 && text[length - 1] == ' ') length--;
      text[length++] = '\r';
      text[length++] = '\n';
      text[length] = 0;
    }
  }
  return text;
}

void expandScriptValue(const char* text, char* out, size_t outSize) {
  if (outSize == 0) return;
  char expanded[kScriptLineChars];
  expandEnvironment(text, expanded, sizeof expanded);
  copyString(out, expanded, outSize);
}
