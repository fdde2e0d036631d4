#include "ui/html_text.h"

#include <cstdlib>
#include <cstring>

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

bool textToHtml(char* buffer) {
  static const char kStyle[] = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
  size_t length = std::strlen(buffer);
  size_t capacity = htmlBufferSize(length);
  char* out = static_cast<char*>(std::malloc(capacity));
  if (!out) return false;
  size_t n = sizeof(kStyle) - 1;
  std::memcpy(out, kStyle, n);
  const char* p = buffer;
  while (*p) {
    if (std::strncmp(p, "\r\n\r\n", 4) == 0) {
      int pairs = 0;
      while (p[0] == '\r' && p[1] == '\n') {
        ++pairs;
        p += 2;
      }
      for (int i = 1; i < pairs; ++i) {
        std::memcpy(out + n, "<br>", 4);
        n += 4;
      }
      continue;
    }
    if (*p == ' ' && p > buffer && p[-1] == ' ') {
      std::memcpy(out + n, "&nbsp;", 6);
      n += 6;
    } else {
      out[n++] = *p;
    }
    ++p;
  }
  out[n] = 0;
  // Worst case is 6 bytes per input byte plus the style line, which the
  // caller's buffer was sized for.
  std::memcpy(buffer, out, n + 1);
  std::free(out);
  return true;
}

char* htmlToPlainText(const char* text) {
  size_t length = std::strlen(text);
  char* out = static_cast<char*>(std::malloc(length + 1));
  if (!out) return nullptr;
  bool html = hasClosingTag(text);
  size_t n = 0;
  auto endsWithSpace = [&] { return n > 0 && out[n - 1] == ' '; };
  const char* p = text;
  while (*p) {
    if (*p == '<') {
      // Line breaks from the tags that make them; the output can never
      // outgrow the input because "</p>" and "<br>" are four bytes each.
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
        p = semi + 1;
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
