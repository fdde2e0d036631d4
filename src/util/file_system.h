// File system services besides file contents: the choice between the
// UTF-16 and the 8-bit system functions, file times and their conversions,
// directory enumeration, folders, attributes, full paths and deletion.
//
// Every operation that takes an 8-bit name and an optional UTF-16 name uses
// the UTF-16 system function when ntMajorVersion() is not 0 and the UTF-16
// name is given and not empty, and the 8-bit one otherwise. Names may use
// backslashes on every platform; the POSIX half turns them into slashes.
// File times are 64-bit counts of 100 ns since 1601-01-01 UTC.
#pragma once
#include <cstddef>
#include <cstdint>

#include "run/run_state.h"  // kPathChars

using FileTime = uint64_t;

constexpr uint32_t kInvalidAttributes = 0xFFFFFFFFu;
constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrHidden = 0x02;
constexpr uint32_t kAttrSystem = 0x04;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;

// System error codes, in the Windows numbering on every platform.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorNoMoreFiles = 18;
constexpr uint32_t kErrorAlreadyExists = 183;

// The system's last error code in the Windows numbering (POSIX maps errno).
uint32_t lastSystemError();
// Raw save and restore of the last error code around code that may touch it.
uint32_t saveSystemError();
void restoreSystemError(uint32_t saved);

// Major version of Windows NT, 0 elsewhere (and always 0 on POSIX).
int ntMajorVersion();

// A broken-down local time. year 0: no time.
struct TimeRecord {
  int32_t year;      // four digits
  int32_t month;     // 1..12
  int32_t day;       // 1..31
  int32_t hour;
  int32_t minute;
  int32_t second;
  int32_t fraction;  // 100 ns units, 0..9,999,999
  int32_t weekDay;   // 0 = Sunday
  int32_t yearDay;   // 0-based
};

bool isLeapYear(int year);
// UTC file time -> local broken-down time, full 100 ns precision.
void timeFromFileTime(TimeRecord* record, FileTime ft);
// Local broken-down time -> UTC file time; false (and *out 0) when the
// record is not a valid date.
bool timeToFileTime(const TimeRecord& record, FileTime* out);
// 0 for a record without time.
FileTime timeToFileTime64(const TimeRecord& record);
bool timesEqual(const TimeRecord& a, const TimeRecord& b);
bool isNewer(const TimeRecord& a, const TimeRecord& b);
bool isNewerOrSame(const TimeRecord& a, const TimeRecord& b);
uint32_t timeToMsDos(const TimeRecord& record);
void timeFromMsDos(TimeRecord* record, uint32_t value);
// The current time as a file time (UTC).
FileTime currentFileTime();

constexpr size_t kShortNameChars = 14;

struct FindData {
  char name[kPathChars];          // the mask's folder part + the entry's name
  char16_t wideName[kPathChars];  // empty when the path is plain ASCII
  uint64_t size;
  uint32_t attributes;
  uint32_t dosTime;               // of modified
  bool isFolder;
  TimeRecord modified;
  TimeRecord created;
  TimeRecord accessed;
  char shortName[kShortNameChars];  // 8.3 name; empty on POSIX
  FileTime rawCreated;
  FileTime rawAccessed;
  FileTime rawModified;
  bool error;  // the search failed for more than finding nothing
};

// One directory enumeration.
class FindFile {
 public:
  FindFile();
  ~FindFile();
  FindFile(const FindFile&) = delete;
  FindFile& operator=(const FindFile&) = delete;

  // Copies mask; an empty wideMask (or one an earlier setMask made) becomes
  // its UTF-16 form, while one the caller set stays. Starts over.
  void setMask(const char* mask);
  // The next entry, never "." or ".."; false at the end or on failure.
  bool findNext(FindData* out);

  char mask[kPathChars];
  char16_t wideMask[kPathChars];
  bool first;
  void* handle;  // system search handle; kInvalidSearch when none

 private:
  bool wideFromMask_;
};

extern void* const kInvalidSearch;

// Information about one named entry; false for wildcards or nothing found.
bool findSingle(const char* name, const char16_t* wideName, FindData* out);

// 0 created (attributes set), 2 the parent is missing, 1 other failure.
int makeDirectory(const char* name, const char16_t* wideName, uint32_t attributes);
// Creates every folder of path (all but the last part with skipLast). False
// when any creation failed, an existing folder or a drive root included;
// the caller reads lastSystemError().
bool makePath(const char* path, const char16_t* widePath, bool skipLast);
// Sets the times of a file or folder by name; records without time are
// left alone. A read-only entry stays read-only.
void setFileTimes(const char* name, const TimeRecord* modified, const TimeRecord* created,
                  const TimeRecord* accessed);
bool fileExists(const char* name, const char16_t* wideName);
uint32_t getAttributes(const char* name, const char16_t* wideName);
bool setAttributes(const char* name, const char16_t* wideName, uint32_t attributes);
bool clearAttributes(const char* name, const char16_t* wideName);
// A file about to be replaced that has other hard links loses this name
// first, so that neither the new data nor cleared attributes reach the
// other names (which may lie outside the destination). False only when such
// a name could not be deleted.
bool separateHardLink(const char* name, const char16_t* wideName);
bool isFolderAttribute(uint32_t attributes);
// out (1024 bytes) may be path itself; on failure it receives path.
void getFullPath(const char* path, char* out);
bool deleteFile(const char* name, const char16_t* wideName);
// True when a part of a relative name that exists already, the last part
// included, is a symbolic link, a junction or another reparse point, or (for
// an existing file) otherwise resolves to a file in another folder. Whoever
// could write to the destination before the run may have planted it, and it
// may lead anywhere: nothing is created, written, timed or changed through
// such a name. Absolute names (only the user can type them) are not checked.
// With lastPart false only the folders on the way are looked at (for a name
// about to be created with nothing allowed there).
bool linkOnPath(const char* name, const char16_t* wideName, bool lastPart = true);

// Appends text and the system's line end to a file, creating it; with
// truncate the file is emptied first, and a null text writes nothing more.
// The file is closed again before returning.
bool appendLineToFile(const char* name, const char* text, bool truncate);
