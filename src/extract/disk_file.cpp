/*
 * Wraps a disk_sys handle with the module's error policy and the fatal clean-up registry. A
 * successful open or create joins the table, and close leaves it unless the system close failed
 * while fatal clean-ups run. Files opened without update read through a 64 KiB read-ahead window
 * that serves small reads, seeks, tell and a cached length without system calls. Writable files go
 * straight to the system. closeCount grows on every close call, which lets SavedPosition skip
 * restoring a file that was closed in between.
 */
#include "extract/disk_file.h"

#include <cstdlib>
#include <cstring>

#include "run/exit_state.h"
#include "util/file_system.h"
#include "util/strings.h"

namespace {

// The pieces a failed read of a device or pipe is retried with.
constexpr int kDeviceReadPiece = 20000;

}  // namespace

DiskFile::DiskFile()
    : handle(kInvalidFileHandle),
      written(false),
      newlyCreated(false),
      deleteIfIncomplete(true),
      reportErrors(true),
      lastFailure(FailureNone),
      closeCount(0),
      createdNew(false) {
  name[0] = 0;
  wideName[0] = 0;
}

// A file this object created that is still open here counts as unfinished and goes through
// closeAndDelete, which deletes it only while deleteIfIncomplete is set.
DiskFile::~DiskFile() {
  if (isOpen()) {
    if (newlyCreated)
      closeAndDelete();
    else
      close();
  }
  // A close that failed during the fatal clean-up leaves the object
  // registered; it must not outlive its slot.
  leaveTable();
  std::free(ahead_);
}

// Empties the window. The argument must be where the system's position now is, since aheadStart_ +
// aheadEnd_ is taken as that position.
void DiskFile::resetReadAhead(int64_t systemPosition) {
  aheadStart_ = systemPosition;
  aheadPos_ = 0;
  aheadEnd_ = 0;
}

// Each name is cut to kPathChars - 1 units and terminated. Without a usable 8-bit name, it is made
// from the UTF-16 one, or left empty when that conversion fails.
void DiskFile::storeNames(const char* newName, const char16_t* newWide) {
  if (newWide && newWide[0]) {
    size_t i = 0;
    for (; newWide[i] && i + 1 < kPathChars; i++) wideName[i] = newWide[i];
    wideName[i] = 0;
  } else {
    wideName[0] = 0;
  }
  if (newName && newName[0]) {
    std::strncpy(name, newName, kPathChars - 1);
    name[kPathChars - 1] = 0;
  } else if (wideName[0]) {
    if (!wideToAnsi(wideName, name, kPathChars)) name[0] = 0;
  } else {
    name[0] = 0;
  }
}

// All slots taken: the file works, only a fatal error does not close it.
void DiskFile::enterTable() { joinFatalCleanup(this); }

void DiskFile::leaveTable() { leaveFatalCleanup(this); }

// reportErrors is cleared first, so a failed close here skips failClose and only returns false.
bool DiskFile::cleanUpForFatal() {
  reportErrors = false;
  return newlyCreated ? closeAndDelete() : close();
}

// On failure nothing is stored: the previous file is already closed, and name keeps its old value,
// which openOrReport falls back to for an empty name. Only a missing file sets lastFailure.
bool DiskFile::open(const char* newName, const char16_t* newWide, bool update, bool shareWrite) {
  if (isOpen()) close();
  intptr_t h = disk_sys::open(newName ? newName : "", newWide, update, shareWrite);
  if (h == kInvalidFileHandle) {
    if (lastSystemError() == kErrorFileNotFound) lastFailure = FailureNotFound;
    return false;
  }
  handle = h;
  storeNames(newName, newWide);
  enterTable();
  newlyCreated = false;
  createdNew = false;
  readOnly_ = !update;
  knownLength_ = -1;
  resetReadAhead(0);
  return true;
}

bool DiskFile::openOrReport(const char* newName, const char16_t* newWide) {
  if (open(newName, newWide)) return true;
  reportOpenError(newName && newName[0] ? newName : name);
  return false;
}

// Unlike open, the state is set and the names are stored even when creation fails, so
// createOrReport can name the file. The system error is saved around storeNames because it runs
// between the failing call and the caller's check.
bool DiskFile::create(const char* newName, const char16_t* newWide, bool onlyNew) {
  if (isOpen()) close();
  handle = disk_sys::create(newName ? newName : "", newWide, onlyNew);
  newlyCreated = true;
  createdNew = onlyNew && handle != kInvalidFileHandle;
  readOnly_ = false;
  knownLength_ = -1;
  resetReadAhead(0);
  uint32_t createError = saveSystemError();  // the caller may want to know why
  storeNames(newName, newWide);
  restoreSystemError(createError);
  if (handle != kInvalidFileHandle) enterTable();
  return handle != kInvalidFileHandle;
}

bool DiskFile::createOrReport(const char* newName, const char16_t* newWide) {
  if (create(newName, newWide)) return true;
  setExitCode(ExitCreate);
  reportCreateError(name);
  return false;
}

bool DiskFile::close() {
  bool ok = true;
  if (isOpen()) {
    ok = disk_sys::close(handle);
    if (ok || !fatalCleanupsRunning()) leaveTable();
    handle = kInvalidFileHandle;
    readOnly_ = false;
    knownLength_ = -1;
    resetReadAhead(0);
    if (!ok && reportErrors) {
      closeCount++;
      failClose();
    }
  }
  closeCount++;
  return ok;
}

// With deleteIfIncomplete the deletion runs even after a failed close, and its result replaces
// close's.
bool DiskFile::closeAndDelete() {
  bool ok = true;
  if (isOpen()) ok = close();
  if (deleteIfIncomplete) return deleteFile(name, wideName);
  return ok;
}

// A failed read larger than kDeviceReadPiece is tried once more with 20000 bytes, only on a
// character device or pipe, so the caller then gets fewer bytes than asked.
int DiskFile::rawRead(void* buffer, int count) {
  int got = disk_sys::read(handle, buffer, count);
  if (got < 0 && count > kDeviceReadPiece && disk_sys::isCharOrPipe(handle))
    got = disk_sys::read(handle, buffer, kDeviceReadPiece);
  return got;
}

// Example with kReadAhead 65536: the window holds 0..65536 and aheadPos_ is 65530, so a 100-byte
// read copies 6, resets the window at 65536, refills it and copies 94 more. A remainder of 32768
// bytes or more, or a failed allocation, is read straight into buffer and only advances
// aheadStart_.
int DiskFile::readBuffered(uint8_t* buffer, int count) {
  int done = aheadEnd_ - aheadPos_;
  if (done > 0) {
    if (done > count) done = count;
    std::memcpy(buffer, ahead_ + aheadPos_, size_t(done));
    aheadPos_ += done;
    if (done == count) return done;
  } else {
    done = 0;
  }
  // What was read ahead is used up: the system's position is the file's.
  resetReadAhead(aheadStart_ + aheadEnd_);
  const int rest = count - done;
  if (ahead_ == nullptr) ahead_ = static_cast<uint8_t*>(std::malloc(kReadAhead));
  if (rest >= kReadAhead / 2 || ahead_ == nullptr) {
    int got = rawRead(buffer + done, rest);
    if (got < 0) return -1;
    aheadStart_ += got;
    return done + got;
  }
  int got = rawRead(ahead_, kReadAhead);
  if (got < 0) return -1;
  aheadEnd_ = got;
  int n = got < rest ? got : rest;
  std::memcpy(buffer + done, ahead_, size_t(n));
  aheadPos_ = n;
  return done + n;
}

int DiskFile::read(void* buffer, int count) {
  if (count <= 0) return 0;
  int got = readOnly_ ? readBuffered(static_cast<uint8_t*>(buffer), count)
                      : rawRead(buffer, count);
  if (got < 0) {
    lastFailure = FailureRead;
    if (reportErrors) failRead(name);
    return -1;
  }
  return got;
}

// The loop ends only on success, or after one failed attempt when reportErrors is clear; written
// is set either way.
bool DiskFile::write(const void* buffer, size_t count) {
  if (count == 0) return true;
  bool ok;
  for (;;) {
    size_t done = 0;
    ok = disk_sys::write(handle, buffer, count, &done);
    if (ok || !reportErrors) break;
    if (!askRetryWrite(name)) failWrite(name);
    // Retry: whatever part went out is written again from where it started.
    if (done > 0 && done < count) seek(-static_cast<int64_t>(done), SeekCurrent);
  }
  written = true;
  return ok;
}

// Example: with aheadStart_ 4096 and aheadEnd_ 512, a seek to 4200 sets aheadPos_ to 104 with no
// system call. A target outside that window, or a negative one, goes to the system and empties the
// window.
bool DiskFile::seekBuffered(int64_t position, int method) {
  int64_t target = position;
  if (method == SeekCurrent) target += aheadStart_ + aheadPos_;
  if (method == SeekEnd) {
    int64_t size = length();
    if (size < 0) return false;
    target += size;
  }
  if (target >= aheadStart_ && target <= aheadStart_ + aheadEnd_) {
    aheadPos_ = int(target - aheadStart_);
    return true;
  }
  if (target < 0 || disk_sys::seek(handle, target, SeekStart) < 0) {
    if (reportErrors) failSeek();
    return false;
  }
  resetReadAhead(target);
  return true;
}

// A negative relative move is made absolute first: at position 100, seek(-10, SeekCurrent) becomes
// seek(90, SeekStart).
bool DiskFile::seek(int64_t position, int method) {
  if (!isOpen()) return true;
  if (readOnly_) return seekBuffered(position, method);
  if (position < 0 && (method == SeekCurrent || method == SeekEnd)) {
    int64_t base = method == SeekCurrent ? tell() : length();
    if (base < 0) return false;
    position += base;
    method = SeekStart;
  }
  if (disk_sys::seek(handle, position, method) < 0) {
    if (reportErrors) failSeek();
    return false;
  }
  return true;
}

// For a read-only file the system is ahead by the unread part of the window, so the position comes
// from the window.
int64_t DiskFile::tell() {
  if (readOnly_ && isOpen()) return aheadStart_ + aheadPos_;
  int64_t pos = disk_sys::seek(handle, 0, SeekCurrent);
  if (pos < 0) {
    if (reportErrors) failSeek();
    return -1;
  }
  return pos;
}

int64_t DiskFile::length() {
  if (readOnly_ && isOpen()) {
    if (knownLength_ < 0) {
      // After measuring, the system goes back to aheadStart_ + aheadEnd_, where the window expects
      // it, not to the file's own position.
      const int64_t size = disk_sys::seek(handle, 0, SeekEnd);
      if (size < 0 || disk_sys::seek(handle, aheadStart_ + aheadEnd_, SeekStart) < 0) {
        if (reportErrors) failSeek();
        return -1;
      }
      knownLength_ = size;
    }
    return knownLength_;
  }
  int64_t saved = tell();
  if (saved < 0) return -1;
  if (!seek(0, SeekEnd)) return -1;
  int64_t size = tell();
  seek(saved, SeekStart);
  return size;
}

// Leaves the position at the start of the file, whatever it was before.
bool DiskFile::setLength(int64_t size) {
  if (!seek(size, SeekStart)) return false;
  bool ok = disk_sys::setEnd(handle);
  seek(0, SeekStart);
  return ok;
}

bool DiskFile::truncateHere() { return isOpen() && disk_sys::setEnd(handle); }

uint8_t DiskFile::readByte() {
  uint8_t b = 0;
  if (read(&b, 1) != 1) return 0;
  return b;
}

bool DiskFile::setTimes(const TimeRecord* modified, const TimeRecord* created,
                        const TimeRecord* accessed) {
  if (!isOpen()) return false;
  FileTime m = 0, c = 0, a = 0;
  // A year of 0 marks a time as absent; a failed conversion also leaves that time unchanged.
  bool hasM = modified && modified->year != 0 && timeToFileTime(*modified, &m);
  bool hasC = created && created->year != 0 && timeToFileTime(*created, &c);
  bool hasA = accessed && accessed->year != 0 && timeToFileTime(*accessed, &a);
  return disk_sys::setTimes(handle, hasM ? &m : nullptr, hasC ? &c : nullptr,
                            hasA ? &a : nullptr);
}

bool DiskFile::setAttributes(uint32_t attributes) {
  return ::setAttributes(name, wideName, attributes);
}

bool DiskFile::isDevice() { return isOpen() && !createdNew && disk_sys::isCharOrPipe(handle); }

// position_ stays -1 when the file is closed or tell fails, and restore then does nothing.
SavedPosition::SavedPosition(DiskFile& file)
    : file_(&file), position_(-1), closeCount_(file.closeCount), restored_(false) {
  if (file.isOpen()) position_ = file.tell();
}

SavedPosition::~SavedPosition() { restore(); }

void SavedPosition::restore() {
  if (restored_) return;
  restored_ = true;
  // The close count taken at construction detects a close in between, even if the file was
  // reopened since.
  if (position_ >= 0 && file_->closeCount == closeCount_) file_->seek(position_, SeekStart);
}
