// A file with the module's error policy: read, seek and close failures end
// the run, write failures ask the user to retry, and an output that is
// destroyed before it was closed is deleted. Every open file joins the
// fatal clean-up registry (run/fatal_cleanup.h), so that a fatal error
// closes them all and removes unfinished outputs.
#pragma once
#include <cstddef>
#include <cstdint>

#include "run/fatal_cleanup.h"
#include "run/run_state.h"  // kPathChars

struct TimeRecord;

enum SeekMethod : int { SeekStart = 0, SeekCurrent = 1, SeekEnd = 2 };

enum DiskFailure : int { FailureNone = 0, FailureNotFound = 1, FailureRead = 2 };

constexpr intptr_t kInvalidFileHandle = -1;

class DiskFile : private FatalCleanup {
 public:
  DiskFile();
  virtual ~DiskFile();
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  // Opens an existing file for reading (and writing with update). A missing
  // 8-bit name is made from the UTF-16 one.
  bool open(const char* name, const char16_t* wideName = nullptr, bool update = false,
            bool shareWrite = false);
  // open for reading; on failure "Cannot open %s".
  bool openOrReport(const char* name, const char16_t* wideName = nullptr);
  // Creates (or truncates) a file for reading and writing. With onlyNew the
  // name must not exist at all: a link left where nothing was found (one
  // that points nowhere) is refused rather than followed.
  bool create(const char* name, const char16_t* wideName = nullptr, bool onlyNew = false);
  // create; on failure exit code 9 and "Cannot create %s".
  bool createOrReport(const char* name, const char16_t* wideName = nullptr);

  // True when nothing was open. A failed close is fatal while reportErrors.
  bool close();
  // close, then delete the file when deleteIfIncomplete; the deletion's result.
  bool closeAndDelete();

  // Bytes read (0 at the end). A failed read is fatal while reportErrors,
  // else -1.
  int read(void* buffer, int count);
  // Writes all of buffer, asking Retry/Cancel on failure (Cancel is fatal).
  // False only when the write failed with reportErrors clear.
  bool write(const void* buffer, size_t count);
  // 64-bit seek; nothing to do (and success) when no file is open.
  bool seek(int64_t position, int method);
  int64_t tell();
  int64_t length();
  bool setLength(int64_t size);
  bool truncateHere();
  // One byte, 0 when nothing could be read.
  uint8_t readByte();
  // Null (or timeless) records leave that time unchanged.
  bool setTimes(const TimeRecord* modified, const TimeRecord* created,
                const TimeRecord* accessed);
  // On the stored name (the UTF-16 one when available).
  bool setAttributes(uint32_t attributes);
  // A character device or a pipe.
  bool isDevice();
  bool isOpen() const { return handle != kInvalidFileHandle; }

  intptr_t handle;
  bool written;
  bool newlyCreated;
  bool deleteIfIncomplete;
  bool reportErrors;
  char name[kPathChars];
  char16_t wideName[kPathChars];
  int lastFailure;
  int closeCount;
  // Set by a create with onlyNew that succeeded: the file is a regular file
  // this run made, not a device or pipe found under the name.
  bool createdNew;

 private:
  // A file opened for reading only (the archive) reads ahead into a buffer
  // of its own: the small header reads and the seeks among them are served
  // from it without system calls. The system's position is always
  // aheadStart_ + aheadEnd_; the file's own is aheadStart_ + aheadPos_.
  static constexpr int kReadAhead = 0x10000;
  bool readOnly_ = false;
  uint8_t* ahead_ = nullptr;  // allocated on the first read
  int aheadPos_ = 0;
  int aheadEnd_ = 0;
  int64_t aheadStart_ = 0;
  int64_t knownLength_ = -1;  // a read-only file does not change length
  void resetReadAhead(int64_t systemPosition);
  int readBuffered(uint8_t* buffer, int count);
  bool seekBuffered(int64_t position, int method);

  void storeNames(const char* name, const char16_t* wideName);
  void enterTable();
  void leaveTable();
  // The fatal path: close (an unfinished output: delete) without reports.
  bool cleanUpForFatal() override;
  int rawRead(void* buffer, int count);
};

// Remembers a file's position; restore() (or the destructor) goes back to it
// unless the file was closed meanwhile.
class SavedPosition {
 public:
  explicit SavedPosition(DiskFile& file);
  ~SavedPosition();
  void restore();

 private:
  DiskFile* file_;
  int64_t position_;
  int closeCount_;
  bool restored_;
};

// The system side of a DiskFile, one implementation per platform. Handles
// are the DiskFile's; errors are left in the system's last error code.
namespace disk_sys {
intptr_t open(const char* name, const char16_t* wideName, bool update, bool shareWrite);
// The last part of the name is never followed when it is a link; onlyNew
// fails when anything of that name exists.
intptr_t create(const char* name, const char16_t* wideName, bool onlyNew);
bool close(intptr_t handle);
// Bytes read, or -1.
int read(intptr_t handle, void* buffer, int count);
// True when all was written; *done gets the bytes written either way.
bool write(intptr_t handle, const void* buffer, size_t count, size_t* done);
// New position, or -1.
int64_t seek(intptr_t handle, int64_t position, int method);
bool setEnd(intptr_t handle);
bool setTimes(intptr_t handle, const uint64_t* modified, const uint64_t* created,
              const uint64_t* accessed);
bool isCharOrPipe(intptr_t handle);
}  // namespace disk_sys
