// Win32 half of the file system services.
#include <windows.h>

#include <cstring>

#include "util/file_system.h"
#include "util/file_system_sys.h"
#include "util/paths.h"
#include "util/strings.h"

namespace {

// Set by the first ntMajorVersion call and read by every later one; g_platformId and
// g_majorVersion mean nothing until this is true.
bool g_versionKnown = false;
DWORD g_platformId = 0;
DWORD g_majorVersion = 0;

// The UTF-16 function is chosen only on an NT-family system and only when a non-empty UTF-16 name
// was given; otherwise the 8-bit name is used, so callers pass both forms of the same name.
bool useWide(const char16_t* wideName) { return ntMajorVersion() != 0 && wideName && wideName[0]; }

// char16_t and WCHAR are both 16-bit units on Windows, so the cast only changes the pointer type
// the API expects.
LPCWSTR w(const char16_t* s) { return reinterpret_cast<LPCWSTR>(s); }

// Splits the 64-bit count into the two 32-bit halves of FILETIME, for example 0x0000000100000002
// into high 1 and low 2.
FILETIME toFileTime(uint64_t t) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}

// The inverse of toFileTime; the high half is widened before the shift so it is not lost.
uint64_t fromFileTime(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

void fillCommon(FindData* out, uint64_t sizeHigh, uint64_t sizeLow, DWORD attributes,
                const FILETIME& created, const FILETIME& accessed, const FILETIME& modified) {
  // Both halves arrive as widened DWORDs, so high 1 and low 5 give 4294967301.
  out->size = (sizeHigh << 32) | sizeLow;
  out->attributes = attributes;
  out->rawCreated = fromFileTime(created);
  out->rawAccessed = fromFileTime(accessed);
  out->rawModified = fromFileTime(modified);
}

}  // namespace

// saveSystemError and restoreSystemError let a caller make cleanup calls between a failure and its
// report without losing the first error code.
uint32_t lastSystemError() { return GetLastError(); }
uint32_t saveSystemError() { return GetLastError(); }
void restoreSystemError(uint32_t saved) { SetLastError(saved); }

// Returns the major version on an NT-family system and 0 on any other platform; the system is
// asked once and the answer is cached in the globals above.
int ntMajorVersion() {
  if (!g_versionKnown) {
    OSVERSIONINFOA info;
    // If GetVersionExA fails, the zeroed fields remain, and a platform id of 0 is not
    // VER_PLATFORM_WIN32_NT, so the system counts as non-NT.
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;  // 148 bytes
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    GetVersionExA(&info);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    g_platformId = info.dwPlatformId;
    g_majorVersion = info.dwMajorVersion;
    g_versionKnown = true;
  }
  return g_platformId == VER_PLATFORM_WIN32_NT ? static_cast<int>(g_majorVersion) : 0;
}

// Converts UTC to local time and splits it into fields; when either conversion fails, the whole
// record is zeroed.
void timeFromFileTime(TimeRecord* r, FileTime ft) {
  FILETIME utc = toFileTime(ft), local;
  SYSTEMTIME st;
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) {
    std::memset(r, 0, sizeof *r);
    return;
  }
  r->year = st.wYear;
  r->month = st.wMonth;
  r->day = st.wDay;
  r->hour = st.wHour;
  r->minute = st.wMinute;
  r->second = st.wSecond;
  r->weekDay = st.wDayOfWeek;
  r->yearDay = yearDayOf(r->year, r->month, r->day);
  // The local time with its milliseconds dropped is converted back, so the low-word difference is
  // the 100 ns ticks below the second: 12:00:00.25 gives a fraction of 2500000. The difference is
  // always under 10^7, so subtracting low words alone wraps correctly.
  st.wMilliseconds = 0;
  FILETIME whole;
  SystemTimeToFileTime(&st, &whole);
  r->fraction = static_cast<int32_t>(local.dwLowDateTime - whole.dwLowDateTime);
}

// The reverse of timeFromFileTime: the fields are read as local time, the fraction is added back,
// and the result is moved to UTC. Out-of-range fields such as month 13 make SystemTimeToFileTime
// fail, which returns false with *out left at 0.
bool timeToFileTime(const TimeRecord& r, FileTime* out) {
  *out = 0;
  SYSTEMTIME st;
  std::memset(&st, 0, sizeof st);
  st.wYear = static_cast<WORD>(r.year);
  st.wMonth = static_cast<WORD>(r.month);
  st.wDay = static_cast<WORD>(r.day);
  st.wHour = static_cast<WORD>(r.hour);
  st.wMinute = static_cast<WORD>(r.minute);
  st.wSecond = static_cast<WORD>(r.second);
  FILETIME local, utc;
  if (!SystemTimeToFileTime(&st, &local)) return false;
  // A negative fraction goes through int64_t, so the unsigned addition subtracts it.
  uint64_t t = fromFileTime(local) + static_cast<uint64_t>(static_cast<int64_t>(r.fraction));
  local = toFileTime(t);
  if (!LocalFileTimeToFileTime(&local, &utc)) return false;
  *out = fromFileTime(utc);
  return true;
}

FileTime currentFileTime() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return fromFileTime(ft);
}

namespace fs_sys {

// Only the backslash is split at here; a slash stays inside a part.
bool splitsPath(char16_t c) { return c == u'\\'; }

void* searchStep(void* handle, const char* mask, const char16_t* wideMask, FindData* out,
                 bool* usedWide) {
  HANDLE h = static_cast<HANDLE>(handle);
  // The pattern is rebuilt from the mask on every step, not only the first, because its folder
  // part is needed to prefix each found name.
  if (ntMajorVersion() != 0) {
    *usedWide = true;
    char16_t pattern[kPathChars];
    if (wideMask && wideMask[0]) {
      size_t i = 0;
      for (; wideMask[i] && i + 1 < kPathChars; i++) pattern[i] = wideMask[i];
      pattern[i] = 0;
    } else if (!ansiToWide(mask ? mask : "", pattern, kPathChars)) {
      return INVALID_HANDLE_VALUE;
    }
    WIN32_FIND_DATAW fd;
    if (h == INVALID_HANDLE_VALUE) {
      h = FindFirstFileW(w(pattern), &fd);
      if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND && e != ERROR_NO_MORE_FILES)
          out->error = true;
        return INVALID_HANDLE_VALUE;
      }
    } else if (!FindNextFileW(h, &fd)) {
      if (GetLastError() != ERROR_NO_MORE_FILES) out->error = true;
      return INVALID_HANDLE_VALUE;
    }
    // The pattern's folder part is put before the found name, so "C:\dir\*.txt" and "a.txt" give
    // "C:\dir\a.txt". Both copies stop at kPathChars - 1 units.
    size_t off = static_cast<size_t>(pointToNameW(pattern) - pattern);
    size_t i = 0;
    for (; i < off && i + 1 < kPathChars; i++) out->wideName[i] = pattern[i];
    for (const WCHAR* p = fd.cFileName; *p && i + 1 < kPathChars; p++)
      out->wideName[i++] = static_cast<char16_t>(*p);
    out->wideName[i] = 0;
    // The 8-bit name is derived from the UTF-16 one and is left empty when it cannot be
    // represented.
    if (!wideToAnsi(out->wideName, out->name, kPathChars)) out->name[0] = 0;
    if (!wideToAnsi(reinterpret_cast<const char16_t*>(fd.cAlternateFileName), out->shortName,
                      kShortNameChars))
      out->shortName[0] = 0;
    fillCommon(out, fd.nFileSizeHigh, fd.nFileSizeLow, fd.dwFileAttributes, fd.ftCreationTime,
               fd.ftLastAccessTime, fd.ftLastWriteTime);
    return h;
  }
  *usedWide = false;
  char pattern[kPathChars];
  if (mask && mask[0]) {
    std::strncpy(pattern, mask, kPathChars - 1);
    pattern[kPathChars - 1] = 0;
  } else if (!wideMask || !wideToAnsi(wideMask, pattern, kPathChars)) {
    return INVALID_HANDLE_VALUE;
  }
  WIN32_FIND_DATAA fd;
  if (h == INVALID_HANDLE_VALUE) {
    h = FindFirstFileA(pattern, &fd);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD e = GetLastError();
      if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) out->error = true;
      return INVALID_HANDLE_VALUE;
    }
  } else if (!FindNextFileA(h, &fd)) {
    if (GetLastError() != ERROR_NO_MORE_FILES) out->error = true;
    return INVALID_HANDLE_VALUE;
  }
  size_t off = static_cast<size_t>(pointToName(pattern) - pattern);
  std::memcpy(out->name, pattern, off);
  // off is at most the pattern length, which is below kPathChars, so room cannot underflow; the
  // found name is cut to what is left.
  size_t room = kPathChars - 1 - off;
  std::strncpy(out->name + off, fd.cFileName, room);
  out->name[kPathChars - 1] = 0;
  if (!ansiToWide(out->name, out->wideName, kPathChars)) out->wideName[0] = 0;
  std::strncpy(out->shortName, fd.cAlternateFileName, kShortNameChars - 1);
  out->shortName[kShortNameChars - 1] = 0;
  fillCommon(out, fd.nFileSizeHigh, fd.nFileSizeLow, fd.dwFileAttributes, fd.ftCreationTime,
             fd.ftLastAccessTime, fd.ftLastWriteTime);
  return h;
}

void closeSearch(void* handle) {
  // An ended search returns INVALID_HANDLE_VALUE, so passing that result back here does nothing.
  if (handle != INVALID_HANDLE_VALUE) FindClose(static_cast<HANDLE>(handle));
}

}  // namespace fs_sys

// Returns 0 on success, 2 when a folder on the way is missing, and 1 for any other failure, such
// as the folder already existing. The attributes are applied after creation, and a failure to set
// them is ignored.
int makeDirectory(const char* name, const char16_t* wideName, uint32_t attributes) {
  BOOL ok = useWide(wideName) ? CreateDirectoryW(w(wideName), nullptr)
                              : CreateDirectoryA(name, nullptr);
  if (ok) {
    setAttributes(name, wideName, attributes);
    return 0;
  }
  DWORD e = GetLastError();
  return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? 2 : 1;
}

// Does nothing on non-NT systems and uses only the 8-bit name.
void setFileTimes(const char* name, const TimeRecord* modified, const TimeRecord* created,
                  const TimeRecord* accessed) {
  if (ntMajorVersion() == 0) return;
  DWORD attributes = GetFileAttributesA(name);
  bool readOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
  // The read-only mark is cleared because the file would otherwise not open for writing.
  if (readOnly) SetFileAttributesA(name, 0);
  // A reparse point is opened itself, never what it leads to.
  HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    FILETIME m, c, a;
    FileTime t;
    // A record with year 0, or one that cannot be converted, leaves that time unchanged, because
    // SetFileTime gets nullptr for it.
    bool hasM = modified && modified->year && timeToFileTime(*modified, &t);
    if (hasM) m = toFileTime(t);
    bool hasC = created && created->year && timeToFileTime(*created, &t);
    if (hasC) c = toFileTime(t);
    bool hasA = accessed && accessed->year && timeToFileTime(*accessed, &t);
    if (hasA) a = toFileTime(t);
    SetFileTime(h, hasC ? &c : nullptr, hasA ? &a : nullptr, hasM ? &m : nullptr);
    CloseHandle(h);
  }
  // The read-only mark comes back even when the times could not be set.
  if (readOnly) SetFileAttributesA(name, attributes);
}

// Returns INVALID_FILE_ATTRIBUTES when the name cannot be read.
uint32_t getAttributes(const char* name, const char16_t* wideName) {
  return useWide(wideName) ? GetFileAttributesW(w(wideName)) : GetFileAttributesA(name);
}

// When the name is one of several hard links to a file (not a folder), this name is deleted so
// that new content does not reach the other names. Returns true when there is nothing to do (the
// file cannot be opened or has one link) or when the delete succeeded, and false when the delete
// failed.
bool separateHardLink(const char* name, const char16_t* wideName) {
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
  HANDLE h = useWide(wideName)
                 ? CreateFileW(w(wideName), FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING, flags, nullptr)
                 : CreateFileA(name, FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return true;
  BY_HANDLE_FILE_INFORMATION info;
  const bool shared = GetFileInformationByHandle(h, &info) &&
                      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && info.nNumberOfLinks > 1;
  CloseHandle(h);
  if (!shared) return true;
  // A read-only name cannot be deleted; its attribute belongs to all names,
  // so it is put back once this one is gone.
  const DWORD attributes = info.dwFileAttributes;
  if (attributes & FILE_ATTRIBUTE_READONLY)
    useWide(wideName) ? SetFileAttributesW(w(wideName), attributes & ~FILE_ATTRIBUTE_READONLY)
                      : SetFileAttributesA(name, attributes & ~FILE_ATTRIBUTE_READONLY);
  const bool deleted = (useWide(wideName) ? DeleteFileW(w(wideName)) : DeleteFileA(name)) != 0;
  // When the delete fails, the original attributes are set again before false is returned.
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    if (deleted) return true;
    useWide(wideName) ? SetFileAttributesW(w(wideName), attributes) : SetFileAttributesA(name, attributes);
  }
  return deleted;
}

bool setAttributes(const char* name, const char16_t* wideName, uint32_t attributes) {
  return (useWide(wideName) ? SetFileAttributesW(w(wideName), attributes)
                            : SetFileAttributesA(name, attributes)) != 0;
}

// out must hold kPathChars bytes. When the call fails, or when the result needs more room (the
// call then returns the size it needs), path is copied unchanged. The n + 1 bytes include the
// terminator.
void getFullPath(const char* path, char* out) {
  char full[kPathChars];
  char* namePart = nullptr;
  DWORD n = GetFullPathNameA(path, sizeof full, full, &namePart);
  if (n == 0 || n >= sizeof full) {
    if (out != path) std::strcpy(out, path);
    return;
  }
  std::memcpy(out, full, n + 1);
}

bool deleteFile(const char* name, const char16_t* wideName) {
  return (useWide(wideName) ? DeleteFileW(w(wideName)) : DeleteFileA(name)) != 0;
}

namespace {

using FinalPathFunction = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);

// Looked up at run time: systems before Vista do not have it (there the
// reparse-point attribute is all there is to go by).
FinalPathFunction finalPathFunction() {
  // The lookup happens only once; a missing function stays nullptr, so every later caller returns
  // false.
  static bool looked = false;
  static FinalPathFunction function = nullptr;
  if (!looked) {
    looked = true;
    if (HMODULE kernel = GetModuleHandleA("kernel32.dll"))
      function = reinterpret_cast<FinalPathFunction>(
          reinterpret_cast<void*>(GetProcAddress(kernel, "GetFinalPathNameByHandleW")));
  }
  return function;
}

// The path the system resolves name to, folder part only (up to the last
// separator); false when it cannot tell.
bool resolvedFolder(const wchar_t* name, wchar_t* out, DWORD outUnits) {
  FinalPathFunction finalPath = finalPathFunction();
  if (!finalPath) return false;
  HANDLE h = CreateFileW(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // Flag 0 asks for the normalized path with a drive-letter volume name. The result is the file's
  // whole resolved path; fileResolvesElsewhere cuts its last part. A result of n >= outUnits means
  // the buffer was too small.
  DWORD n = finalPath(h, out, outUnits, 0);
  CloseHandle(h);
  if (n == 0 || n >= outUnits) return false;
  return true;
}

// An existing file whose resolved folder is not the one its name is in:
// a link to a file elsewhere that does not carry the reparse-point
// attribute (Wine shows file links of the host that way).
bool fileResolvesElsewhere(const wchar_t* path, size_t nameStart) {
  wchar_t file[kPathChars], folder[kPathChars];
  if (!resolvedFolder(path, file, kPathChars)) return false;
  wchar_t parent[kPathChars];
  // linkOnPath rejects absolute paths before this point, so only a bare name reaches this case.
  if (nameStart < 2) {  // no folder part: the current folder
    parent[0] = L'.';
    parent[1] = 0;
  } else {
    // The folder part without its final separator: "a\b\c.txt" with nameStart 4 gives "a\b".
    std::memcpy(parent, path, (nameStart - 1) * sizeof(wchar_t));
    parent[nameStart - 1] = 0;
  }
  if (!resolvedFolder(parent, folder, kPathChars)) return false;
  // The resolved file path loses its last part and is compared with the resolved parent, ignoring
  // case. For example, "C:\x\c.txt" against "C:\a\b" differs, so the file leads elsewhere.
  wchar_t* cut = file + lstrlenW(file);
  while (cut > file && cut[-1] != L'\\') cut--;
  if (cut == file) return false;
  cut[-1] = 0;
  return lstrcmpiW(file, folder) != 0;
}

bool isAbsolute(const wchar_t* path) {
  // "C:x" counts as absolute as well, because it is bound to a drive.
  return path[0] == L'\\' || path[0] == L'/' || (path[0] != 0 && path[1] == L':');
}

}  // namespace

// Tests each existing prefix of a relative path from the left: "a\b\c" checks "a", then "a\b",
// then "a\b\c" only when lastPart is set. Returns true at the first part that is a reparse point,
// or when the last part is a file that resolves outside its folder. A failed conversion gives
// false.
bool linkOnPath(const char* name, const char16_t* wideName, bool lastPart) {
  wchar_t path[kPathChars];
  if (useWide(wideName)) {
    size_t i = 0;
    for (; wideName[i] && i + 1 < kPathChars; i++) path[i] = wchar_t(wideName[i]);
    path[i] = 0;
  } else if (!ansiToWide(name, reinterpret_cast<char16_t*>(path), kPathChars)) {
    return false;
  }
  if (isAbsolute(path)) return false;
  // Without the UTF-16 functions (Windows 9x) there are no reparse points.
  if (ntMajorVersion() == 0) return false;
  size_t nameStart = 0;
  for (size_t i = 0;; i++) {
    const wchar_t c = path[i];
    const bool separator = c == L'\\' || c == L'/';
    // With lastPart false, the loop leaves before the final part is tested; a trailing separator
    // still lets the part before it be tested.
    if (c == 0 && !lastPart) return false;
    // The previous-character test skips doubled separators, so "a\\b" does not query an empty
    // part.
    if ((separator || c == 0) && i > 0 && path[i - 1] != L'\\' && path[i - 1] != L'/') {
      // The path is cut here temporarily to query the prefix, and it is restored before any
      // return.
      path[i] = 0;
      const DWORD attributes = GetFileAttributesW(path);
      const bool last = c == 0;
      const bool tooFar = attributes != INVALID_FILE_ATTRIBUTES &&
                          ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
                           (last && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                            fileResolvesElsewhere(path, nameStart)));
      path[i] = c;
      // Nothing below a missing part exists.
      if (attributes == INVALID_FILE_ATTRIBUTES) return false;
      if (tooFar) return true;
    }
    if (separator) nameStart = i + 1;
    if (c == 0) return false;
  }
}
