/*
 * Opens the named file, creating it and emptying it on request, and appends text and a newline. It
 * succeeds only when both writes are complete and the close succeeds.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "util/file_system.h"
#include "util/file_system_posix.h"

bool appendLineToFile(const char* name, const char* text, bool truncate) {
  char path[kPathChars];
  if (!systemPath(name, nullptr, path)) return false;
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0644);
  if (fd < 0) return false;
  bool ok = true;
  if (text) {
    const size_t n = std::strlen(text);
    ok = write(fd, text, n) == static_cast<ssize_t>(n) && write(fd, "\n", 1) == 1;
  }
  return close(fd) == 0 && ok;
}
