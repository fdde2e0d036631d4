#include "util/paths.h"

const char* pointToName(const char* path) {
  const char* lastSeparator = nullptr;
  for (const char* p = path; *p != 0; p = nextChar(p))
    if (isPathSeparator(static_cast<unsigned char>(*p))) lastSeparator = p;
  if (lastSeparator != nullptr) return lastSeparator + 1;
  // A double-byte first character may have a colon as its trail byte.
  if (path[0] != 0 && !isLeadByte(static_cast<unsigned char>(path[0])) && path[1] == ':')
    return path + 2;
  return path;
}

const char16_t* pointToNameW(const char16_t* path) {
  size_t len = wideLength(path);
  for (size_t i = len; i > 0; i--)
    if (isPathSeparator(path[i - 1])) return path + i;
  if (path[0] != 0 && path[1] == u':') return path + 2;
  return path;
}

const char* pointToLastChar(const char* s) {
  const char* last = s;
  for (const char* p = s; *p != 0; p = nextChar(p)) last = p;
  return last;
}

const char* pointToExtension(const char* path) {
  return findLastChar(pointToName(path), '.');
}

bool hasExtension(const char* path, const char* ext) {
  const char* dot = pointToExtension(path);
  return dot != nullptr && compareNoCase(dot + 1, ext) == 0;
}

bool hasWildcards(const char* name, const char16_t* wideName) {
  if (wideName != nullptr && wideName[0] != 0) return findWideOf(wideName, u"*?") != nullptr;
  return name != nullptr && (findChar(name, '*') != nullptr || findChar(name, '?') != nullptr);
}

void copyFolderPart(const char* path, char* out, size_t outSize) {
  if (outSize == 0) return;
  size_t len = static_cast<size_t>(pointToName(path) - path);
  if (len > outSize - 1) len = outSize - 1;
  std::memmove(out, path, len);
  out[len] = 0;
}

void removeNamePart(char* path) {
  char* name = pointToName(path);
  size_t offset = static_cast<size_t>(name - path);
  if (offset < 2)
    *name = 0;                       // "name" -> "", "\name" -> "\"
  else if (path[1] == ':' && offset < 4)
    *name = 0;                       // "C:\name" -> "C:\", "C:name" -> "C:"
  else
    name[-1] = 0;                    // the separator before the name goes too
}

namespace {

template <typename C>
const C* findUnit(const C* s, C c) {
  for (; *s != 0; s++)
    if (*s == c) return s;
  return nullptr;
}

// Where the part of an archive path that may be used below a folder starts.
// Works on bytes or UTF-16 units alike: separators, dots and colons are
// ASCII, and a byte-wise scan only ever drops more.
template <typename C>
const C* safeRelativeStart(const C* path) {
  const C* start = path;
  // Everything up to the last "\..\" goes: nothing before it can hold.
  for (const C* p = path; *p != 0; p++)
    if (isPathSeparator(p[0]) && p[1] == '.' && p[2] == '.' && isPathSeparator(p[3])) start = p + 4;

  while (*start != 0) {
    const C* p = start;
    if (p[1] == ':') {
      p += 2;  // drive letter and colon
    } else if (p[0] == '\\' && p[1] == '\\') {
      const C* server = findUnit(p + 2, static_cast<C>('\\'));
      const C* share = server != nullptr ? findUnit(server + 1, static_cast<C>('\\')) : nullptr;
      if (share != nullptr) p = share + 1;  // UNC server and share
    }
    // Leading separators and dot runs: ".\", "..\", "\\", "\.\" and the like.
    for (const C* q = p; *q == '.' || isPathSeparator(*q); q++)
      if (isPathSeparator(*q)) p = q + 1;
    if (p == start) break;
    start = p;
  }
  // ".." alone would name the parent of the folder it is joined to.
  if (start[0] == '.' && start[1] == '.' && start[2] == 0) start += 2;
  return start;
}

template <typename C>
void copyOut(const C* from, C* out) {
  // The output may be the input itself, hence the detour.
  C temp[kPathChars];
  size_t n = 0;
  for (; n < kPathChars - 1 && from[n] != 0; n++) temp[n] = from[n];
  temp[n] = 0;
  std::memcpy(out, temp, (n + 1) * sizeof(C));
}

}  // namespace

const char* makeSafeRelativePath(const char* path, char* out) {
  const char* start = safeRelativeStart(path);
  if (out != nullptr) copyOut(start, out);
  return start;
}

const char16_t* makeSafeRelativePathW(const char16_t* path, char16_t* out) {
  const char16_t* start = safeRelativeStart(path);
  if (out != nullptr) copyOut(start, out);
  return start;
}

namespace {
bool isForbiddenChar(unsigned char c) {
  return c < 32 || c == '?' || c == '*' || c == '<' || c == '>' || c == '|' || c == '"';
}
}  // namespace

bool isValidFileName(const char* name) {
  if (name[0] == 0) return false;
  for (const char* p = name; *p != 0; p = nextChar(p)) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (isForbiddenChar(c)) return false;
    if (c == ':' && p - name >= 2) return false;  // a drive colon is second
    if (c == ' ' && isPathSeparator(static_cast<unsigned char>(p[1]))) return false;
  }
  return true;
}

void replaceInvalidChars(char* name) {
  for (char* p = name; *p != 0; p = nextChar(p)) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (isForbiddenChar(c) || (c == ':' && p - name >= 2) ||
        (c == ' ' && isPathSeparator(static_cast<unsigned char>(p[1]))))
      *p = '_';
  }
}

char* toBackslashes(char* src, char* dst, size_t dstSize) {
  char* target = src;
  if (dst != nullptr && dst != src) {
    size_t len = std::strlen(src);
    if (len >= dstSize) {
      if (dstSize > 0) dst[0] = 0;
      return dst;
    }
    std::memcpy(dst, src, len + 1);
    target = dst;
  }
  for (const char* p = src; *p != 0; p = nextChar(p))
    if (*p == '/') target[p - src] = '\\';
  return target;
}

bool isDriveSpec(const char* path) {
  if (path[0] == 0) return false;
  char c = toUpperChar(path[0]);
  return c >= 'A' && c <= 'Z' && path[1] == ':';
}

void getPathRoot(const char* path, char* root, size_t rootSize) {
  if (rootSize == 0) return;
  root[0] = 0;
  if (isDriveSpec(path)) {
    if (rootSize >= 4) {
      root[0] = path[0];
      root[1] = ':';
      root[2] = '\\';
      root[3] = 0;
    }
    return;
  }
  if (path[0] != '\\' || path[1] != '\\') return;
  const char* server = findChar(path + 2, '\\');
  if (server == nullptr) return;  // "\\server" alone has no root
  const char* share = findChar(server + 1, '\\');
  size_t len = share != nullptr ? static_cast<size_t>(share - path) + 1 : std::strlen(path);
  if (len > rootSize - 1) len = rootSize - 1;
  std::memcpy(root, path, len);
  root[len] = 0;
}

bool wildcardMatch(const char* pattern, const char* name) {
  for (;;) {
    uint32_t pc = nextUpperChar(pattern);
    const char* afterName = name;
    uint32_t nc = nextUpperChar(afterName);
    if (pc == 0) return nc == 0;
    if (pc == '?') {
      if (nc == 0) return false;
      name = afterName;
      continue;
    }
    if (pc == '*') {
      const char* rest = pattern;
      if (*rest == 0) return true;
      if (*rest == '.') {
        if (rest[1] == '*' && rest[2] == 0) return true;
        const char* dot = findChar(name, '.');
        if (rest[1] == 0) return dot == nullptr || dot[1] == 0;
        if (dot != nullptr) {
          name = dot;
          // A plain extension against a name with one dot left: compare the
          // extensions directly.
          if (!hasWildcards(rest, nullptr) && findChar(dot + 1, '.') == nullptr)
            return compareNoCase(rest + 1, dot + 1) == 0;
        }
      }
      for (const char* k = name; *k != 0; nextUpperChar(k))
        if (wildcardMatch(rest, k)) return true;
      return false;
    }
    if (pc == nc) {
      name = afterName;
      continue;
    }
    // "name.*" and "name." also match "name" without an extension.
    if (pc == '.' && nc == 0) return wildcardMatch(pattern, name);
    return false;
  }
}

bool matchMask(const char* mask, const char* name) {
  size_t maskLength = std::strlen(mask);
  if (strnlen(name, maskLength) == maskLength && compareNoCaseN(mask, name, maskLength) == 0 &&
      (name[maskLength] == 0 || isPathSeparator(static_cast<unsigned char>(name[maskLength]))))
    return true;

  char maskFolder[kPathChars];
  char nameFolder[kPathChars];
  copyFolderPart(mask, maskFolder, sizeof maskFolder);
  copyFolderPart(name, nameFolder, sizeof nameFolder);
  if (compareNoCase(mask, nameFolder) == 0) return true;

  if (hasWildcards(maskFolder, nullptr)) return wildcardMatch(mask, name);
  if (hasWildcards(mask, nullptr)) {
    if (maskFolder[0] != 0 && compareNoCaseN(maskFolder, nameFolder, std::strlen(maskFolder)) != 0)
      return false;
  } else if (compareNoCase(maskFolder, nameFolder) != 0) {
    return false;
  }
  const char* namePart = pointToName(name);
  // Names of our own (the installer's work files) are never picked by a mask.
  if (compareNoCaseN(namePart, "__vyl_", 6) == 0) return false;
  return wildcardMatch(pointToName(mask), namePart);
}

namespace {

char16_t upperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

bool isDeviceDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || c == 0x00B9 || c == 0x00B2 || c == 0x00B3;
}

// One part of a path (n units, no separator).
bool isDevicePart(const char16_t* part, size_t n) {
  size_t end = 0;
  while (end < n && part[end] != u'.' && part[end] != u':') end++;
  while (end > 0 && part[end - 1] == u' ') end--;
  if (end < 3 || end > 7) return false;
  char16_t base[8];
  for (size_t i = 0; i < end; i++) base[i] = upperAscii(part[i]);
  base[end] = 0;
  auto is = [&](const char16_t* word) {
    size_t i = 0;
    for (; word[i] && base[i] == word[i]; i++) {
    }
    return word[i] == 0 && base[i] == 0;
  };
  if (end == 3) return is(u"CON") || is(u"PRN") || is(u"AUX") || is(u"NUL");
  if (end == 4 && isDeviceDigit(base[3])) {
    base[3] = 0;
    return is(u"COM") || is(u"LPT");
  }
  return is(u"CONIN$") || is(u"CONOUT$");
}

bool isDotsAndSpaces(const char16_t* part, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (part[i] != u'.' && part[i] != u' ') return false;
  // "." names the folder it is in and does no harm; ".." is left only as a
  // last part ("dir\.."), which names a folder and never a file below it.
  return !(n == 1 && part[0] == u'.');
}

}  // namespace

bool hasWindowsReservedPart(const char16_t* path) {
  const char16_t* part = path;
  for (const char16_t* p = path;; p++) {
    if (*p == 0 || isPathSeparator(*p)) {
      size_t n = size_t(p - part);
      if (n > 0 && (isDevicePart(part, n) || isDotsAndSpaces(part, n))) return true;
      if (*p == 0) return false;
      part = p + 1;
    }
  }
}
