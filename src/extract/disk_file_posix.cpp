#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "extract/disk_file.h"
#include "util/file_system.h"
#include "util/file_system_posix.h"

namespace disk_sys {

intptr_t open(const char* name, const char16_t* wideName, bool update, bool shareWrite) {
  char path[kPathChars];
  if (!systemPath(name, wideName, path)) return kInvalidFileHandle;
  int fd = ::open(path, (update ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return kInvalidFileHandle;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EACCES;  // a folder is not a file to read
    return kInvalidFileHandle;
  }
  return fd;
}

intptr_t create(const char* name, const char16_t* wideName, bool onlyNew) {
  char path[kPathChars];
  if (!systemPath(name, wideName, path)) return kInvalidFileHandle;
  // A file that has other hard links is replaced by a new file, not written
  // through: the other names, inside the destination or not, keep what
  // they hold.
  if (!onlyNew && !separateHardLink(name, wideName)) return kInvalidFileHandle;
  const int flags = O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | (onlyNew ? O_EXCL : 0);
  // Below the destination the file is made in the folder the walk opened
  // (missing folders are made on the way, as the full path would make them).
  const char* leaf = nullptr;
  const int folder = walkToFolder(path, true, &leaf);
  if (folder != kNotWalked && folder < 0) return kInvalidFileHandle;
  int fd = folder == kNotWalked ? ::open(path, flags, 0666) : ::openat(folder, leaf, flags, 0666);
  return fd < 0 ? kInvalidFileHandle : fd;
}

bool close(intptr_t handle) { return ::close(static_cast<int>(handle)) == 0; }

int read(intptr_t handle, void* buffer, int count) {
  int total = 0;
  char* p = static_cast<char*>(buffer);
  while (total < count) {
    ssize_t n = ::read(static_cast<int>(handle), p + total, static_cast<size_t>(count - total));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    total += static_cast<int>(n);
  }
  return total;
}

bool write(intptr_t handle, const void* buffer, size_t count, size_t* done) {
  *done = 0;
  const char* p = static_cast<const char*>(buffer);
  while (*done < count) {
    ssize_t n = ::write(static_cast<int>(handle), p + *done, count - *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    *done += static_cast<size_t>(n);
  }
  return true;
}

int64_t seek(intptr_t handle, int64_t position, int method) {
  int whence = method == SeekCurrent ? SEEK_CUR : method == SeekEnd ? SEEK_END : SEEK_SET;
  off_t r = lseek(static_cast<int>(handle), static_cast<off_t>(position), whence);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

bool setEnd(intptr_t handle) {
  off_t here = lseek(static_cast<int>(handle), 0, SEEK_CUR);
  return here >= 0 && ftruncate(static_cast<int>(handle), here) == 0;
}

bool setTimes(intptr_t handle, const uint64_t* modified, const uint64_t* created,
              const uint64_t* accessed) {
  // No creation time on POSIX file systems.
  if (!modified && !accessed) return true;
  struct timespec ts[2];
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_nsec = UTIME_OMIT;
  if (accessed) ts[0] = fileTimeToTimespec(*accessed);
  if (modified) ts[1] = fileTimeToTimespec(*modified);
  return futimens(static_cast<int>(handle), ts) == 0;
}

bool isCharOrPipe(intptr_t handle) {
  struct stat st;
  if (fstat(static_cast<int>(handle), &st) != 0) return false;
  return S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

}  // namespace disk_sys
