#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "extract/permissions.h"
#include "util/file_system.h"
#include "util/file_system_posix.h"

uint32_t processUmask() {
  // Read once: nothing in the module sets it, and reading it means setting
  // it twice.
  static const mode_t mask = [] {
    const mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return mask;
}

bool applyFilePermissions(intptr_t handle, uint32_t mode) {
  if (handle < 0) return false;
  return fchmod(static_cast<int>(handle),
                static_cast<mode_t>(restoredPermissions(mode, processUmask()))) == 0;
}

bool applyFolderPermissions(const char* name, uint32_t mode) {
  char path[kPathChars];
  if (!systemPath(name, nullptr, path)) return false;
  const char* leaf = nullptr;
  const int folder = walkToFolder(path, false, &leaf);
  if (folder != kNotWalked && folder < 0) return false;
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  const int fd = folder == kNotWalked ? open(path, flags) : openat(folder, leaf, flags);
  if (fd < 0) return false;
  // The owner keeps writing into and entering the folder: entries stored
  // after it may still belong inside, as with the folder attributes.
  const uint32_t bits = restoredPermissions(mode, processUmask()) | S_IWUSR | S_IXUSR;
  const bool ok = fchmod(fd, static_cast<mode_t>(bits)) == 0;
  close(fd);
  return ok;
}
