// POSIX half of the file system services. The 8-bit code page is UTF-8,
// times are shown in the local time zone, the read-only attribute of a file is the
// absence of every write permission bit, and there are no short names.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "util/file_system.h"
#include "util/file_system_posix.h"
#include "util/file_system_sys.h"
#include "util/paths.h"
#include "util/strings.h"

namespace {

constexpr uint64_t kTicksPerSecond = 10000000ull;
constexpr int64_t kEpochDelta = 11644473600ll;  // 1601-01-01 to 1970-01-01 in seconds

uint32_t attributesOf(const struct stat& st) {
  uint32_t a = 0;
  if (S_ISDIR(st.st_mode))
    a |= kAttrDirectory;
  else
    a |= kAttrArchive;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) a |= kAttrReadOnly;
  return a;
}

bool statPath(const char* path, struct stat* st) {
  if (stat(path, st) == 0) return true;
  return lstat(path, st) == 0;  // a dangling link is still an entry
}

struct PosixSearch {
  DIR* dir;                     // null for a search without wildcards
  bool done;
  char folder[kPathChars];      // system path of the folder
  char prefix[kPathChars];      // the mask's folder part as given
  char pattern[kPathChars];     // the mask's name part
};

bool fillEntry(const PosixSearch& s, const char* entryName, FindData* out) {
  char full[kPathChars];
  int n = std::snprintf(full, sizeof full, "%s%s", s.prefix, entryName);
  if (n < 0 || static_cast<size_t>(n) >= sizeof full) return false;
  char sys[kPathChars];
  if (!systemPath(full, nullptr, sys)) return false;
  struct stat st;
  if (!statPath(sys, &st)) return false;
  std::memcpy(out->name, full, static_cast<size_t>(n) + 1);
  if (!ansiToWide(out->name, out->wideName, kPathChars)) out->wideName[0] = 0;
  out->shortName[0] = 0;
  out->size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  out->attributes = attributesOf(st);
  out->rawModified = timespecToFileTime(st.st_mtim);
  out->rawAccessed = timespecToFileTime(st.st_atim);
  out->rawCreated = out->rawModified;  // no creation time here
  return true;
}

void setErrorUnlessMissing(FindData* out) {
  if (errno != ENOENT && errno != ENOTDIR) out->error = true;
}

bool convertLocal(int year, int month, int day, int hour, int minute, int second, time_t* out) {
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  errno = 0;
  *out = mktime(&tm);
  return !(*out == static_cast<time_t>(-1) && errno != 0);
}

// mktime consults the time zone's rules on every call (glibc looks at
// /etc/localtime each time), and extraction converts a time or more per
// file, nearly all of them in a few hours. So the start of a local hour is
// converted once and kept; an hour is "regular" when its last second lies
// 3,599 seconds after its first, that is no change of offset falls inside
// it, and then any time in it is the start plus its minutes and seconds,
// exactly what mktime gives. Other hours (a change in the middle of an hour)
// are converted in full every time. The cache belongs to the value of TZ it
// was filled under.
struct HourSlot {
  int32_t year, month, day, hour;  // year 0: empty
  time_t start;
  bool regular;
};
constexpr int kHourSlots = 32;
constexpr size_t kZoneChars = 128;
HourSlot g_hours[kHourSlots];
char g_zone[kZoneChars];
bool g_zoneSet = false;
bool g_zoneKnown = false;

bool zoneUnchanged() {
  const char* tz = std::getenv("TZ");
  const bool set = tz != nullptr;
  if (g_zoneKnown && set == g_zoneSet && (!set || std::strcmp(tz, g_zone) == 0)) return true;
  std::memset(g_hours, 0, sizeof g_hours);
  g_zoneKnown = false;
  if (set && std::strlen(tz) >= kZoneChars) return false;  // not cached
  g_zoneSet = set;
  if (set) std::strcpy(g_zone, tz);
  g_zoneKnown = true;
  return true;
}

bool localToUtc(const TimeRecord& r, time_t* out) {
  if (!zoneUnchanged())
    return convertLocal(r.year, r.month, r.day, r.hour, r.minute, r.second, out);
  const uint32_t key = uint32_t(((r.year * 13 + r.month) * 32 + r.day) * 24 + r.hour);
  HourSlot& slot = g_hours[(key * 2654435761u) >> 27];
  if (slot.year != r.year || slot.month != r.month || slot.day != r.day || slot.hour != r.hour) {
    time_t start, end;
    if (!convertLocal(r.year, r.month, r.day, r.hour, 0, 0, &start) ||
        !convertLocal(r.year, r.month, r.day, r.hour, 59, 59, &end))
      return convertLocal(r.year, r.month, r.day, r.hour, r.minute, r.second, out);
    slot = HourSlot{r.year, r.month, r.day, r.hour, start, end - start == 3599};
  }
  if (!slot.regular)
    return convertLocal(r.year, r.month, r.day, r.hour, r.minute, r.second, out);
  *out = slot.start + r.minute * 60 + r.second;
  return true;
}

}  // namespace

bool systemPath(const char* name, const char16_t* wideName, char* out) {
  out[0] = 0;
  if (name && name[0]) {
    size_t n = std::strlen(name);
    if (n >= kPathChars) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::memcpy(out, name, n + 1);
  } else if (wideName && wideName[0]) {
    if (!wideToAnsi(wideName, out, kPathChars)) {
      errno = ENAMETOOLONG;
      return false;
    }
  } else {
    errno = ENOENT;
    return false;
  }
  for (char* p = out; *p; p++)
    if (*p == '\\') *p = '/';
  return true;
}

struct timespec fileTimeToTimespec(uint64_t ft) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(static_cast<int64_t>(ft / kTicksPerSecond) - kEpochDelta);
  ts.tv_nsec = static_cast<long>((ft % kTicksPerSecond) * 100);
  return ts;
}

uint64_t timespecToFileTime(const struct timespec& ts) {
  int64_t sec = static_cast<int64_t>(ts.tv_sec) + kEpochDelta;
  if (sec < 0) return 0;
  return static_cast<uint64_t>(sec) * kTicksPerSecond + static_cast<uint64_t>(ts.tv_nsec) / 100;
}

uint32_t lastSystemError() {
  switch (errno) {
    case 0: return 0;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES: case EPERM: case EROFS: case EISDIR: return kErrorAccessDenied;
    case EEXIST: return kErrorAlreadyExists;
    case EMFILE: case ENFILE: return 4;      // too many open files
    case EBADF: return 6;                    // invalid handle
    case ENOSPC: return 112;                 // disk full
    case EBUSY: case ETXTBSY: return 32;     // sharing violation
    case EINVAL: return 87;                  // invalid parameter
    case ENAMETOOLONG: return 206;           // name too long
    case ENOTEMPTY: return 145;              // folder not empty
    case ENOMEM: return 8;                   // not enough memory
    default: return 31;                      // general failure
  }
}

uint32_t saveSystemError() { return static_cast<uint32_t>(errno); }
void restoreSystemError(uint32_t saved) { errno = static_cast<int>(saved); }

int ntMajorVersion() { return 0; }

void timeFromFileTime(TimeRecord* r, FileTime ft) {
  time_t t = static_cast<time_t>(static_cast<int64_t>(ft / kTicksPerSecond) - kEpochDelta);
  struct tm tm;
  if (!localtime_r(&t, &tm)) {
    std::memset(r, 0, sizeof *r);
    return;
  }
  r->year = tm.tm_year + 1900;
  r->month = tm.tm_mon + 1;
  r->day = tm.tm_mday;
  r->hour = tm.tm_hour;
  r->minute = tm.tm_min;
  r->second = tm.tm_sec;
  r->weekDay = tm.tm_wday;
  r->yearDay = yearDayOf(r->year, r->month, r->day);
  r->fraction = static_cast<int32_t>(ft % kTicksPerSecond);
}

bool timeToFileTime(const TimeRecord& r, FileTime* out) {
  *out = 0;
  // The range of dates the Windows conversion accepts.
  if (r.year < 1601 || r.year > 30827 || r.month < 1 || r.month > 12 || r.day < 1 ||
      r.hour < 0 || r.hour > 23 || r.minute < 0 || r.minute > 59 || r.second < 0 ||
      r.second > 59 || r.fraction < 0)
    return false;
  int days = r.month == 2 && isLeapYear(r.year) ? 29 : (r.month == 2 ? 28 : (r.month == 4 || r.month == 6 || r.month == 9 || r.month == 11 ? 30 : 31));
  if (r.day > days) return false;
  time_t t;
  if (!localToUtc(r, &t)) return false;
  int64_t sec = static_cast<int64_t>(t) + kEpochDelta;
  if (sec < 0) return false;
  *out = static_cast<uint64_t>(sec) * kTicksPerSecond + static_cast<uint64_t>(r.fraction);
  return true;
}

FileTime currentFileTime() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return timespecToFileTime(ts);
}

namespace fs_sys {

bool splitsPath(char16_t c) { return c == u'\\' || c == u'/'; }

void* searchStep(void* handle, const char* mask, const char16_t* wideMask, FindData* out,
                 bool* usedWide) {
  *usedWide = false;
  PosixSearch* s;
  if (handle == kInvalidSearch) {
    char pattern[kPathChars];
    if (mask && mask[0]) {
      std::strncpy(pattern, mask, kPathChars - 1);
      pattern[kPathChars - 1] = 0;
    } else if (!wideMask || !wideToAnsi(wideMask, pattern, sizeof pattern) || !pattern[0]) {
      return kInvalidSearch;
    }
    s = static_cast<PosixSearch*>(std::calloc(1, sizeof(PosixSearch)));
    if (!s) {
      out->error = true;
      return kInvalidSearch;
    }
    size_t off = static_cast<size_t>(pointToName(pattern) - pattern);
    std::memcpy(s->prefix, pattern, off);
    s->prefix[off] = 0;
    std::strcpy(s->pattern, pattern + off);
    bool wild = hasWildcards(s->pattern, nullptr);
    if (!wild) {
      // One named entry: no folder scan, and the name is kept as given.
      s->done = true;
      if (!s->pattern[0] || !fillEntry(*s, s->pattern, out)) {
        setErrorUnlessMissing(out);
        std::free(s);
        return kInvalidSearch;
      }
      return s;
    }
    if (off == 0) {
      std::strcpy(s->folder, ".");
    } else if (!systemPath(s->prefix, nullptr, s->folder)) {
      std::free(s);
      return kInvalidSearch;
    }
    s->dir = opendir(s->folder);
    if (!s->dir) {
      setErrorUnlessMissing(out);
      std::free(s);
      return kInvalidSearch;
    }
  } else {
    s = static_cast<PosixSearch*>(handle);
  }
  while (!s->done && s->dir) {
    errno = 0;
    struct dirent* e = readdir(s->dir);
    if (!e) {
      if (errno != 0) out->error = true;
      s->done = true;
      break;
    }
    if (wildcardMatch(s->pattern, e->d_name) && fillEntry(*s, e->d_name, out)) return s;
  }
  if (handle == kInvalidSearch) closeSearch(s);
  return kInvalidSearch;
}

void closeSearch(void* handle) {
  if (handle == kInvalidSearch || !handle) return;
  PosixSearch* s = static_cast<PosixSearch*>(handle);
  if (s->dir) closedir(s->dir);
  std::free(s);
}

}  // namespace fs_sys

int makeDirectory(const char* name, const char16_t* wideName, uint32_t attributes) {
  char path[kPathChars];
  if (!systemPath(name, wideName, path)) return errno == ENOENT ? 2 : 1;
  const char* leaf = nullptr;
  const int folder = walkToFolder(path, false, &leaf);
  const int made = folder == kNotWalked ? mkdir(path, 0777)
                   : folder >= 0        ? mkdirat(folder, leaf, 0777)
                                        : -1;
  if (made == 0) {
    setAttributes(name, wideName, attributes);
    return 0;
  }
  if (errno == ENOENT) {
    errno = ENOTDIR;  // a missing parent: "path not found" in the Windows numbering
    return 2;
  }
  return errno == ENOTDIR ? 2 : 1;
}

void setFileTimes(const char* name, const TimeRecord* modified, const TimeRecord* created,
                  const TimeRecord* accessed) {
  char path[kPathChars];
  if (!systemPath(name, nullptr, path)) return;
  struct timespec ts[2];
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_nsec = UTIME_OMIT;
  FileTime ft;
  if (accessed && accessed->year && timeToFileTime(*accessed, &ft)) ts[0] = fileTimeToTimespec(ft);
  if (modified && modified->year && timeToFileTime(*modified, &ft)) ts[1] = fileTimeToTimespec(ft);
  if (ts[0].tv_nsec == UTIME_OMIT && ts[1].tv_nsec == UTIME_OMIT) return;
  // A link's target is none of ours to change.
  const char* leaf = path;
  int folder = walkToFolder(path, false, &leaf);
  if (folder == kNotWalked) folder = AT_FDCWD;
  if (folder == AT_FDCWD || folder >= 0) utimensat(folder, leaf, ts, AT_SYMLINK_NOFOLLOW);
}

uint32_t getAttributes(const char* name, const char16_t* wideName) {
  char path[kPathChars];
  struct stat st;
  if (!systemPath(name, wideName, path) || !statPath(path, &st)) return kInvalidAttributes;
  return attributesOf(st);
}

bool separateHardLink(const char* name, const char16_t* wideName) {
  char path[kPathChars];
  struct stat st;
  if (!systemPath(name, wideName, path)) return true;
  const char* leaf = path;
  int folder = walkToFolder(path, false, &leaf);
  if (folder == kNotWalked) folder = AT_FDCWD;
  // A folder on the way that is missing or refused: nothing to separate, and
  // the create that follows fails on its own.
  if (folder != AT_FDCWD && folder < 0) return true;
  if (fstatat(folder, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
  if (!S_ISREG(st.st_mode) || st.st_nlink < 2) return true;
  return unlinkat(folder, leaf, 0) == 0;
}

bool setAttributes(const char* name, const char16_t* wideName, uint32_t attributes) {
  char path[kPathChars];
  struct stat st;
  // chmod would change a link's target: links are left alone.
  if (!systemPath(name, wideName, path)) return false;
  const char* leaf = path;
  int folder = walkToFolder(path, false, &leaf);
  if (folder == kNotWalked) folder = AT_FDCWD;
  if (folder != AT_FDCWD && folder < 0) return false;
  if (fstatat(folder, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) return false;
  mode_t mode = st.st_mode & 07777;
  mode_t wanted;
  // On Windows a read-only folder still takes new files; without write
  // permission here it would not, so folders keep theirs.
  if ((attributes & kAttrReadOnly) && !S_ISDIR(st.st_mode)) {
    wanted = mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  } else if (attributes & kAttrReadOnly) {
    wanted = mode;
  } else if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    mode_t mask = umask(0);
    umask(mask);
    wanted = mode | (static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH) & ~mask) | S_IWUSR;
  } else {
    wanted = mode;
  }
  if (wanted == mode) return true;
  // Not following a link even if one took the entry's place since the look.
  if (fchmodat(folder, leaf, wanted, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno != ENOTSUP && errno != ENOSYS) return false;
  // Without that (no /proc), through a descriptor of the entry itself.
  const int fd = openat(folder, leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool changed = fchmod(fd, wanted) == 0;
  close(fd);
  return changed;
}

void getFullPath(const char* path, char* out) {
  char sys[kPathChars];
  char full[kPathChars];
  if (!systemPath(path, nullptr, sys)) {
    if (out != path) std::strcpy(out, path ? path : "");
    return;
  }
  size_t len = 0;
  if (sys[0] != '/') {
    if (!getcwd(full, sizeof full)) {
      if (out != path) std::strcpy(out, path);
      return;
    }
    len = std::strlen(full);
  }
  // Append the components, resolving "." and ".." without touching the disk.
  const char* p = sys;
  bool fits = true;
  while (*p && fits) {
    while (*p == '/') p++;
    const char* end = p;
    while (*end && *end != '/') end++;
    size_t n = static_cast<size_t>(end - p);
    if (n == 0) break;
    if (n == 1 && p[0] == '.') {
    } else if (n == 2 && p[0] == '.' && p[1] == '.') {
      while (len > 0 && full[len - 1] != '/') len--;
      if (len > 0) len--;
    } else if (len + 1 + n < sizeof full) {
      full[len++] = '/';
      std::memcpy(full + len, p, n);
      len += n;
    } else {
      fits = false;
    }
    p = end;
  }
  if (!fits) {
    if (out != path) std::strcpy(out, path);
    return;
  }
  if (len == 0) full[len++] = '/';
  if (len > 1 && len + 1 < sizeof full && sys[std::strlen(sys) - 1] == '/') full[len++] = '/';
  full[len] = 0;
  std::memcpy(out, full, len + 1);
}

bool deleteFile(const char* name, const char16_t* wideName) {
  char path[kPathChars];
  if (!systemPath(name, wideName, path)) return false;
  const char* leaf = path;
  int folder = walkToFolder(path, false, &leaf);
  if (folder == kNotWalked) folder = AT_FDCWD;
  if (folder != AT_FDCWD && folder < 0) return false;
  struct stat st;
  if (fstatat(folder, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  return unlinkat(folder, leaf, 0) == 0;
}

bool linkOnPath(const char* name, const char16_t* wideName, bool lastPart) {
  char path[kPathChars];
  if (!systemPath(name, wideName, path) || path[0] == '/') return false;
  // Below an active walk the folders are verified by opening them, and a
  // verified folder is not looked at again. A walk that fails is told apart
  // (a link, or a file or nothing where a folder should be) by the look at
  // each part below.
  const char* leaf = nullptr;
  const int folder = walkToFolder(path, false, &leaf);
  if (folder >= 0) {
    struct stat st;
    return lastPart && fstatat(folder, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(st.st_mode);
  }
  for (size_t i = 0;; i++) {
    const char c = path[i];
    if (c == 0 && !lastPart) return false;
    if ((c == '/' || c == 0) && i > 0 && path[i - 1] != '/') {
      path[i] = 0;
      struct stat st;
      const bool present = lstat(path, &st) == 0;
      path[i] = c;
      // Nothing below a missing part exists; creating it cannot follow a link.
      if (!present) return false;
      if (S_ISLNK(st.st_mode)) return true;
    }
    if (c == 0) return false;
  }
}
