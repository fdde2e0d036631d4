#include "ui/html_text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "util/strings.h"

namespace {

bool startsNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix) {
    char a = *text, b = *prefix;
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Finds the first occurrence of needle (ASCII, any case) at or after text.
const char* findNoCase(const char* text, const char* needle) {
  for (; *text; ++text)
    if (startsNoCase(text, needle)) return text;
  return nullptr;
}

// Appends to a bounded output; remembers when anything did not fit.
struct Output {
  char* data;
  size_t capacity;  // bytes, the terminator included
  size_t used = 0;
  bool full = false;

  void put(const char* s, size_t n) {
    if (full || n >= capacity - used) {
      full = true;
      return;
    }
    std::memcpy(data + used, s, n);
    used += n;
  }
  void put(const char* s) { put(s, std::strlen(s)); }
  void put(char c) { put(&c, 1); }
  void finish() { data[used] = 0; }
};

// The character a reference stands for, or 0 for one we do not know (or one
// outside ASCII, which has no single meaning in the ANSI code page). name is
// what lies between '&' and ';'.
char referencedChar(const char* name, size_t length) {
  static const struct {
    const char* name;
    char c;
  } kNamed[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", ' '}};
  for (const auto& n : kNamed)
    if (std::strlen(n.name) == length && std::memcmp(n.name, name, length) == 0) return n.c;
  if (length < 2 || name[0] != '#') return 0;
  bool hex = name[1] == 'x' || name[1] == 'X';
  size_t i = hex ? 2 : 1;
  if (i == length) return 0;
  uint32_t value = 0;
  for (; i < length; ++i) {
    char c = name[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return 0;
    value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
    if (value >= 0x80) return 0;
  }
  if (value == '\t' || value == '\n' || value == '\r') return ' ';
  return value >= 0x20 && value < 0x7F ? static_cast<char>(value) : 0;
}

// UTF-16 to UTF-8 into dst (capacity bytes, terminator included); an unpaired
// surrogate becomes U+FFFD. False when the result does not fit.
bool wideToUtf8(const char16_t* src, char* dst, size_t capacity) {
  size_t n = 0;
  for (const char16_t* p = src; *p; ++p) {
    uint32_t cp = *p;
    if (cp >= 0xD800 && cp < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    uint8_t bytes[4];
    size_t count;
    if (cp < 0x80) {
      bytes[0] = static_cast<uint8_t>(cp);
      count = 1;
    } else if (cp < 0x800) {
      bytes[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
      bytes[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
      count = 2;
    } else if (cp < 0x10000) {
      bytes[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
      bytes[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
      bytes[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
      count = 3;
    } else {
      bytes[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
      bytes[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
      bytes[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
      bytes[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
      count = 4;
    }
    if (count >= capacity - n) return false;
    std::memcpy(dst + n, bytes, count);
    n += count;
  }
  dst[n] = 0;
  return true;
}

// The document in block (ANSI) to a byte order mark and UTF-8, in place.
bool convertToUtf8(char* block, size_t blockSize) {
  size_t length = std::strlen(block);
  char16_t* wide = static_cast<char16_t*>(std::malloc((length + 1) * sizeof(char16_t)));
  if (!wide) return false;
  bool ok = ansiToWide(block, wide, length + 1);
  char* utf8 = ok ? static_cast<char*>(std::malloc(blockSize - 3)) : nullptr;
  ok = utf8 && wideToUtf8(wide, utf8, blockSize - 3);
  std::free(wide);
  if (ok) {
    std::memcpy(block, "\xEF\xBB\xBF", 3);
    std::memcpy(block + 3, utf8, std::strlen(utf8) + 1);
  }
  std::free(utf8);
  return ok;
}

}  // namespace

bool hasClosingTag(const char* text) {
  for (const char* p = text; *p; ++p) {
    if (p[0] != '<' || p[1] != '/') continue;
    // Characters 3 to 20 counted from the '<', stopping at the text's end.
    for (int i = 2; i < 20 && p[i]; ++i)
      if (p[i] == '>') return true;
  }
  return false;
}

bool textToHtml(char* buffer, size_t bufferSize) {
  static const char kStyle[] = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
  if (bufferSize == 0) return false;
  Output out{static_cast<char*>(std::malloc(bufferSize)), bufferSize};
  if (!out.data) return false;
  out.put(kStyle);
  const char* p = buffer;
  while (*p && !out.full) {
    if (std::strncmp(p, "\r\n\r\n", 4) == 0) {
      int pairs = 0;
      while (p[0] == '\r' && p[1] == '\n') {
        ++pairs;
        p += 2;
      }
      for (int i = 1; i < pairs; ++i) out.put("<br>");
      continue;
    }
    // Trail bytes of the double-byte code pages never take these values,
    // so a byte-wise walk cannot split a character.
    switch (*p) {
      case ' ': out.put(p > buffer && p[-1] == ' ' ? "&nbsp;" : " "); break;
      case '&': out.put("&amp;"); break;
      case '<': out.put("&lt;"); break;
      case '>': out.put("&gt;"); break;
      default: out.put(*p);
    }
    ++p;
  }
  bool ok = !out.full;
  if (ok) {
    out.finish();
    std::memcpy(buffer, out.data, out.used + 1);
  }
  std::free(out.data);
  return ok;
}

bool textToHtml(char* buffer) { return textToHtml(buffer, htmlBufferSize(std::strlen(buffer))); }

char* htmlToPlainText(const char* text) {
  size_t length = std::strlen(text);
  char* out = static_cast<char*>(std::malloc(length + 1));
  if (!out) return nullptr;
  bool html = hasClosingTag(text);
  size_t n = 0;
  auto endsWithSpace = [&] { return n > 0 && out[n - 1] == ' '; };
  // Never longer than the input: "</p>" and "<br>" give at most their own
  // four bytes, a reference at least three bytes less than it takes.
  const char* p = text;
  while (*p) {
    if (*p == '<') {
      if (startsNoCase(p, "</p>")) {
        std::memcpy(out + n, "\r\n\r\n", 4);
        n += 4;
      } else if (startsNoCase(p, "<br>")) {
        std::memcpy(out + n, "\r\n", 2);
        n += 2;
      }
      const char* end;
      if (startsNoCase(p, "<style>")) {
        end = findNoCase(p, "</style>");
        p = end ? end + 8 : p + std::strlen(p);
      } else {
        end = std::strchr(p, '>');
        p = end ? end + 1 : p + std::strlen(p);
      }
      continue;
    }
    if (html && (*p == '\r' || *p == '\n')) {
      if (!endsWithSpace()) out[n++] = ' ';
      ++p;
      continue;
    }
    if (html && *p == '&') {
      const char* semi = nullptr;
      for (int i = 1; i < 20 && p[i]; ++i)
        if (p[i] == ';') {
          semi = p + i;
          break;
        }
      if (semi) {
        char c = referencedChar(p + 1, static_cast<size_t>(semi - p - 1));
        p = semi + 1;
        if (c && !(c == ' ' && endsWithSpace())) out[n++] = c;
        continue;
      }
    }
    if (*p == ' ' && endsWithSpace()) {
      ++p;
      continue;
    }
    out[n++] = *p++;
  }
  out[n] = 0;
  return out;
}

char* paneFallbackText(const char* text) {
  size_t length = std::strlen(text);
  char* copy = static_cast<char*>(std::malloc(htmlBufferSize(length)));
  if (!copy) return nullptr;
  std::memcpy(copy, text, length + 1);
  if (!hasClosingTag(copy) && !textToHtml(copy)) {
    std::free(copy);
    return nullptr;
  }
  char* plain = htmlToPlainText(copy);
  std::free(copy);
  return plain;
}

bool buildHtmlDocument(const char* text, bool utf8, char* block, size_t blockSize) {
  static const char kHead[] = "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=";
  if (blockSize < 16) return false;
  Output out{block, blockSize};
  out.put("<html>");
  size_t charsetAt = 0;
  if (utf8) {
    out.put(kHead);
    charsetAt = out.used;
    out.put("utf-8\"></head>");
  }
  if (hasClosingTag(text)) {
    const char* start = text;
    while (*start == ' ') ++start;
    if (startsNoCase(start, "<html>")) {
      out.put(start + 6);
    } else {
      out.put(text);
      out.put("</html>");
    }
  } else {
    // A plain text: converted where it stands, in the room left after it.
    size_t at = out.used;
    out.put(text);
    out.finish();
    if (out.full || blockSize - at < sizeof "</html>" ||
        !textToHtml(block + at, blockSize - at - sizeof "</html>" + 1))
      return false;
    out.used = at + std::strlen(block + at);
    out.put("</html>");
  }
  if (out.full) return false;
  out.finish();
  if (utf8 && !convertToUtf8(block, blockSize)) block[charsetAt] = '_';
  return true;
}
