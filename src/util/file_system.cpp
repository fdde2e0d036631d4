/*
 * Holds the platform-independent file services: time comparison, MS-DOS stamps, directory
 * enumeration over fs_sys::searchStep and closeSearch, and creating every folder of a path.
 * FindFile keeps the mask and the system handle. setMask sets first, so the next findNext closes
 * any old handle and opens a new search, later calls step that handle, and the destructor closes
 * it. Every result passes through completeFindData. makePath walks the 8-bit and UTF-16 paths
 * together and creates each prefix that ends at a separator.
 */
#include "util/file_system.h"

#include <cstring>

#include "util/file_system_sys.h"
#include "util/paths.h"
#include "util/strings.h"

namespace {

// February has 28 days here; yearDayOf adds the leap day.
const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool isDotName(const char* path) {
  const char* n = pointToName(path);
  return std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0;
}

// Times, the MS-DOS stamp and the ASCII rule common to every search result.
void completeFindData(FindData* out, bool usedWide) {
  timeFromFileTime(&out->modified, out->rawModified);
  timeFromFileTime(&out->created, out->rawCreated);
  timeFromFileTime(&out->accessed, out->rawAccessed);
  out->dosTime = timeToMsDos(out->modified);
  bool plain = true;
  if (usedWide) {
    // Any character outside 32..127 keeps the UTF-16 name.
    for (const char16_t* p = out->wideName; *p && plain; p++) plain = *p >= 32 && *p <= 127;
  } else {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(out->name); *p && plain;
         p++)
      plain = *p >= 32 && *p <= 127;
  }
  if (plain) out->wideName[0] = 0;
}

}  // namespace

void* const kInvalidSearch = reinterpret_cast<void*>(static_cast<intptr_t>(-1));

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Shared by both halves: the 0-based day of the year from the month table.
int yearDayOf(int year, int month, int day) {
  int yd = day - 1;
  // The m <= 12 guard keeps reads inside the table. For 2024-03-01: 0 + 31 + 28 = 59, plus the
  // leap day gives 60.
  for (int m = 1; m < month && m <= 12; m++) yd += kMonthDays[m - 1];
  if (month > 2 && isLeapYear(year)) yd++;
  return yd;
}

FileTime timeToFileTime64(const TimeRecord& record) {
  // A record without time gives 0, which isNewer treats as older than any real time.
  if (record.year == 0) return 0;
  FileTime ft = 0;
  timeToFileTime(record, &ft);
  return ft;
}

bool timesEqual(const TimeRecord& a, const TimeRecord& b) {
  // weekDay and yearDay are not compared.
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second && a.fraction == b.fraction;
}

bool isNewer(const TimeRecord& a, const TimeRecord& b) {
  // Both records become UTC file times first; an invalid date converts to 0.
  return timeToFileTime64(a) > timeToFileTime64(b);
}

bool isNewerOrSame(const TimeRecord& a, const TimeRecord& b) {
  return isNewer(a, b) || timesEqual(a, b);
}

uint32_t timeToMsDos(const TimeRecord& r) {
  // Bits 0-4 hold seconds/2, 5-10 the minute, 11-15 the hour, 16-20 the day, 21-24 the month, and
  // 25-31 the year minus 1980. An odd second loses 1.
  return (static_cast<uint32_t>(r.second) >> 1) | (static_cast<uint32_t>(r.minute) << 5) |
         (static_cast<uint32_t>(r.hour) << 11) | (static_cast<uint32_t>(r.day) << 16) |
         (static_cast<uint32_t>(r.month) << 21) | (static_cast<uint32_t>(r.year - 1980) << 25);
}

void timeFromMsDos(TimeRecord* r, uint32_t value) {
  r->second = static_cast<int32_t>((value & 0x1F) * 2);
  r->minute = static_cast<int32_t>((value >> 5) & 0x3F);
  r->hour = static_cast<int32_t>((value >> 11) & 0x1F);
  r->day = static_cast<int32_t>((value >> 16) & 0x1F);
  r->month = static_cast<int32_t>((value >> 21) & 0x0F);
  r->year = static_cast<int32_t>(value >> 25) + 1980;
  // weekDay and yearDay are left as they were.
  r->fraction = 0;
}

FindFile::FindFile() : first(true), handle(kInvalidSearch), wideFromMask_(false) {
  mask[0] = 0;
  wideMask[0] = 0;
}

FindFile::~FindFile() {
  if (handle != kInvalidSearch) fs_sys::closeSearch(handle);
}

void FindFile::setMask(const char* newMask) {
  std::strncpy(mask, newMask ? newMask : "", kPathChars - 1);
  mask[kPathChars - 1] = 0;
  // A UTF-16 mask the caller set is kept; a failed conversion leaves it empty.
  if (!wideMask[0] || wideFromMask_) {
    if (!ansiToWide(mask, wideMask, kPathChars)) wideMask[0] = 0;
    wideFromMask_ = true;
  }
  first = true;
}

bool FindFile::findNext(FindData* out) {
  out->error = false;
  // An empty mask returns false without touching the handle.
  if (!mask[0]) return false;
  for (;;) {
    bool usedWide = false;
    if (first) {
      // A new enumeration over the same object lets go of the old search.
      if (handle != kInvalidSearch) {
        fs_sys::closeSearch(handle);
        handle = kInvalidSearch;
      }
      // With kInvalidSearch, searchStep opens the search and fills in the first entry.
      handle = fs_sys::searchStep(kInvalidSearch, mask, wideMask, out, &usedWide);
      if (handle == kInvalidSearch) return false;
    } else if (fs_sys::searchStep(handle, mask, wideMask, out, &usedWide) == kInvalidSearch) {
      return false;
    }
    out->isFolder = isFolderAttribute(out->attributes);
    // Cleared before the dot check, so a skipped "." continues on the same handle.
    first = false;
    completeFindData(out, usedWide);
    if (!isDotName(out->name)) return true;
  }
}

bool findSingle(const char* name, const char16_t* wideName, FindData* out) {
  out->error = false;
  // A wildcard could match many entries, not a single named one.
  if (hasWildcards(name, wideName)) return false;
  bool usedWide = false;
  void* h = fs_sys::searchStep(kInvalidSearch, name ? name : "", wideName, out, &usedWide);
  if (h == kInvalidSearch) return false;
  // Only the first result is needed.
  fs_sys::closeSearch(h);
  out->isFolder = isFolderAttribute(out->attributes);
  completeFindData(out, usedWide);
  return true;
}

bool fileExists(const char* name, const char16_t* wideName) {
  return getAttributes(name, wideName) != kInvalidAttributes;
}

bool clearAttributes(const char* name, const char16_t* wideName) {
  return setAttributes(name, wideName, 0);
}

bool isFolderAttribute(uint32_t attributes) {
  // kInvalidAttributes has every bit set, the directory bit included, so it is excluded
  // explicitly.
  return attributes != kInvalidAttributes && (attributes & kAttrDirectory) != 0;
}

namespace {

// One prefix of makePath: the UTF-16 prefix when walking the UTF-16 path,
// with the 8-bit form made from that same prefix so that both name the same
// folder even where one character takes several bytes.
bool makePrefix(const char* path, size_t bytes, const char16_t* widePath, size_t units,
                bool wide) {
  char prefix[kPathChars];
  char16_t widePrefix[kPathChars];
  if (wide) {
    std::memcpy(widePrefix, widePath, units * sizeof(char16_t));
    widePrefix[units] = 0;
    // If the UTF-16 prefix does not convert, the leading bytes of the 8-bit path stand in, cut to
    // fit.
    if (!wideToAnsi(widePrefix, prefix, sizeof prefix)) {
      size_t n = bytes < kPathChars - 1 ? bytes : kPathChars - 1;
      std::memcpy(prefix, path, n);
      prefix[n] = 0;
    }
    // makeDirectory returns 0 only for a new folder, so an existing folder counts as a failure.
    return makeDirectory(prefix, widePrefix, 0) == 0;
  }
  std::memcpy(prefix, path, bytes);
  prefix[bytes] = 0;
  return makeDirectory(prefix, nullptr, 0) == 0;
}

}  // namespace

bool makePath(const char* path, const char16_t* widePath, bool skipLast) {
  if (!path) path = "";
  // The UTF-16 walk is chosen whenever a non-empty UTF-16 path is given.
  bool wide = widePath && widePath[0];
  bool result = true;
  size_t pos = 0;    // 8-bit position
  size_t units = 0;  // UTF-16 position
  for (;;) {
    // The 8-bit walk may end first; pos then stops advancing while units goes on.
    bool narrowDone = pos >= kPathChars - 1 || path[pos] == 0;
    if (wide) {
      if (units >= kPathChars - 1 || widePath[units] == 0) break;
    } else if (narrowDone) {
      break;
    }
    bool separator = wide ? fs_sys::splitsPath(widePath[units])
                          : fs_sys::splitsPath(static_cast<unsigned char>(path[pos]));
    // The prefix before the separator is created: for "a\b\c", "a" is created at index 1 and "a\b"
    // at index 3.
    if (separator && !makePrefix(path, pos, widePath, units, wide)) result = false;
    units++;
    // nextChar moves pos by one whole character, which may be several bytes.
    if (!narrowDone) pos = static_cast<size_t>(nextChar(path + pos) - path);
  }
  size_t length = std::strlen(path);
  // With a trailing separator, the last folder was already created in the loop.
  bool endsInSeparator = length > 0 && (path[length - 1] == '\\' || path[length - 1] == '/');
  if (!skipLast && !endsInSeparator) {
    size_t wideUnits = 0;
    if (wide)
      while (wideUnits < kPathChars - 1 && widePath[wideUnits]) wideUnits++;
    size_t bytes = length < kPathChars - 1 ? length : kPathChars - 1;
    if (!makePrefix(path, bytes, widePath, wideUnits, wide)) result = false;
  }
  return result;
}
