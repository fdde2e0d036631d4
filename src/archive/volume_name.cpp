#include "archive/volume_name.h"

#include <cstring>

#include "run/run_state.h"  // kPathChars
#include "util/paths.h"
#include "util/strings.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Inserts c before position at in a string of length len; the caller has
// checked the room.
void insertChar(char* s, size_t len, size_t at, char c) {
  std::memmove(s + at + 1, s + at, len - at + 1);
  s[at] = c;
}

// The extension rule shared by both schemes. Works on a copy; returns
// false when the result does not fit.
bool normaliseExtension(char* name, size_t capacity) {
  char* dot = pointToExtension(name);
  if (dot == nullptr) {
    if (std::strlen(name) + 4 >= capacity) return false;
    appendString(name, ".vyl", capacity);
    return true;
  }
  const char* ext = dot + 1;
  if (ext[0] == 0 || compareNoCase(ext, "exe") == 0 || compareNoCase(ext, "sfx") == 0) {
    if (size_t(dot - name) + 4 >= capacity) return false;
    copyString(dot + 1, "vyl", capacity - size_t(dot + 1 - name));
  }
  return true;
}

bool advanceOld(char* name, size_t capacity) {
  char* ext = pointToExtension(name) + 1;  // normaliseExtension left one
  if (ext[0] != 0 && isDigit(ext[1]) && isDigit(ext[2])) {
    if (ext[2] != '9') {
      ext[2]++;
      return true;
    }
    ext[2] = '0';
    if (ext[1] != '9') {
      ext[1]++;
      return true;
    }
    ext[1] = '0';
    ext[0] = ext[0] == '9' ? 'A' : char(ext[0] + 1);
    return true;
  }
  // The extension is never empty here; a one-letter one grows to three.
  if (size_t(ext - name) + 3 >= capacity) return false;
  ext[1] = '0';
  ext[2] = '0';
  ext[3] = 0;
  return true;
}

// The index just past the volume number's last digit inside the name part
// [start, end), or 0 when the name part has no digit.
size_t volumeNumberEnd(const char* name, size_t start, size_t end) {
  size_t last = end;
  while (last > start && !isDigit(name[last - 1])) last--;
  if (last == start) return 0;
  size_t group = last - 1;
  while (group > start && isDigit(name[group - 1])) group--;
  // "name.part1of3.vyl": the number is the digit group nearest before the
  // last one within the same dot-separated piece, if that piece lies after
  // the name's first dot.
  const char* firstDot = static_cast<const char*>(std::memchr(name + start, '.', end - start));
  for (size_t j = group; j > start; j--) {
    const char c = name[j - 1];
    if (c == '.') break;
    if (isDigit(c) && firstDot != nullptr && name + (j - 1) > firstDot) return j;
  }
  return last;
}

}  // namespace

bool nextVolumeName(char* name, size_t capacity, bool oldNumbering) {
  if (capacity == 0) return false;
  const size_t originalLength = std::strlen(name);
  if (originalLength >= capacity) return false;
  // Work on a copy, so that a result that does not fit leaves the name as
  // it was.
  char work[kPathChars + 2];
  if (originalLength + 2 > sizeof work) return false;
  std::memcpy(work, name, originalLength + 1);
  const size_t room = capacity < sizeof work ? capacity : sizeof work;
  if (!normaliseExtension(work, room)) return false;

  if (!oldNumbering) {
    const size_t start = size_t(pointToName(work) - work);
    const size_t length = std::strlen(work);
    size_t digit = volumeNumberEnd(work, start, length);
    if (digit != 0) {
      // Decimal increment in place; a carry out of the first digit adds one.
      for (;;) {
        digit--;
        if (work[digit] != '9') {
          work[digit]++;
          break;
        }
        work[digit] = '0';
        if (digit == start || !isDigit(work[digit - 1])) {
          if (length + 1 >= room) return false;
          insertChar(work, length, digit, '1');
          break;
        }
      }
      copyString(name, work, capacity);
      return true;
    }
  }
  if (!advanceOld(work, room) || std::strlen(work) >= capacity) return false;
  copyString(name, work, capacity);
  return true;
}
