/*
 * Provides the POSIX side of the platform services: file facts from stat (plus statx for the birth
 * time), folder listings, and file descriptors wrapped as PackInput and ArchiveFile. Failures
 * become std::runtime_error or InputError with strerror(errno) in the message, so errno must still
 * hold the failing call's value when the error is built. Times pass through localtime_r into
 * LocalTime, with the fraction in 100 ns units. Security descriptors and alternate streams always
 * come back empty.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "pack/pack_platform.h"

namespace {

// Reads errno when called, so it must follow the failing call with nothing in between that could
// change errno.
std::runtime_error systemError(const std::string& what, const std::string& path) {
  return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// Same message, but as InputError, so callers can tell a bad input from a failure to write the
// archive.
InputError inputError(const std::string& what, const std::string& path) {
  return InputError(systemError(what, path).what());
}

// When localtime_r fails, the default LocalTime is returned unchanged.
LocalTime localTimeOf(int64_t seconds, int64_t nanoseconds) {
  LocalTime t;
  const time_t s = time_t(seconds);
  struct tm tmv;
  if (!localtime_r(&s, &tmv)) return t;
  t.year = tmv.tm_year + 1900;
  t.month = tmv.tm_mon + 1;
  t.day = tmv.tm_mday;
  t.hour = tmv.tm_hour;
  t.minute = tmv.tm_min;
  t.second = tmv.tm_sec;
  // Nanoseconds become 100 ns ticks: 123456789 ns gives 1234567.
  t.fraction = uint32_t(nanoseconds / 100);
  return t;
}

class PosixInput : public PackInput {
 public:
  PosixInput(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixInput() override { ::close(fd_); }
  // Retries when a signal interrupts the read; a return of 0 means end of file, which ends
  // readWholeFile's loop.
  size_t read(uint8_t* buffer, size_t size) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, size);
      if (n >= 0) return size_t(n);
      if (errno != EINTR) throw inputError("cannot read", path_);
    }
  }
  void rewind() override {
    // lseek returns the new offset, so success is exactly 0.
    if (::lseek(fd_, 0, SEEK_SET) != 0) throw inputError("cannot seek in", path_);
  }

 private:
  int fd_;
  std::string path_;
};

class PosixArchiveFile : public ArchiveFile {
 public:
  PosixArchiveFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixArchiveFile() override {
    // fd_ is -1 after close or discard, so the descriptor is never closed twice.
    if (fd_ >= 0) ::close(fd_);
  }
  void put(const uint8_t* data, size_t size) override {
    // write may take fewer bytes than asked, so the loop advances until everything is written.
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw systemError("cannot write", path_);
      }
      data += n;
      size -= size_t(n);
    }
  }
  uint64_t position() override {
    const off_t p = ::lseek(fd_, 0, SEEK_CUR);
    if (p < 0) throw systemError("cannot seek in", path_);
    return uint64_t(p);
  }
  void seek(uint64_t position) override {
    if (::lseek(fd_, off_t(position), SEEK_SET) < 0) throw systemError("cannot seek in", path_);
  }
  void truncateHere() override {
    if (::ftruncate(fd_, off_t(position())) != 0) throw systemError("cannot truncate", path_);
  }
  void close() override {
    if (fd_ >= 0) {
      // fd_ is cleared before the check, so a throw does not leave the descriptor to be closed
      // again; a failing close can report a delayed write error, hence "cannot write".
      const int rc = ::close(fd_);
      fd_ = -1;
      if (rc != 0) throw systemError("cannot write", path_);
    }
  }
  void discard() override {
    // Errors from close and unlink are ignored.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
  }
  void identity(uint64_t& device, uint64_t& index) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) throw systemError("cannot examine", path_);
    device = uint64_t(st.st_dev);
    index = uint64_t(st.st_ino);
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

bool statSource(const std::string& path, SourceInfo& info) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // A missing name, or a path component that is not a folder, counts as nothing there rather
    // than an error.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw inputError("cannot examine", path);
  }
  info = SourceInfo{};
  info.isDirectory = S_ISDIR(st.st_mode);
  info.isSpecial = !info.isDirectory && !S_ISREG(st.st_mode);
  info.size = info.isDirectory ? 0 : uint64_t(st.st_size);
  // Windows knows read-only and folder; a file nobody may write is
  // read-only there too. Plain files carry the archive bit as Windows
  // files do.
  if (info.isDirectory) {
    info.attributes = kDosAttrDirectory;
  } else {
    info.attributes = kDosAttrArchive;
    if (!(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) info.attributes |= kDosAttrReadOnly;
  }
  // The full st_mode, type bits included; it is never 0 here, so metaFor stores every entry with
  // the Unix host system.
  info.unixMode = uint32_t(st.st_mode);
  info.modified = localTimeOf(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  info.accessed = localTimeOf(st.st_atim.tv_sec, st.st_atim.tv_nsec);
  struct statx sx;
  // The birth time is set only when the file system reports it in the mask; otherwise created
  // keeps its default.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
    info.created = localTimeOf(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
  info.device = uint64_t(st.st_dev);
  info.index = uint64_t(st.st_ino);
  return true;
}

std::vector<std::string> listFolder(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) throw inputError("cannot list", path);
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error; only errno set beforehand tells them
  // apart.
  errno = 0;
  while (struct dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  // Saved before closedir, which may change errno.
  const int err = errno;
  ::closedir(dir);
  if (err != 0) {
    errno = err;
    throw inputError("cannot list", path);
  }
  return names;
}

char nativeSeparator() { return '/'; }

std::unique_ptr<PackInput> openInputFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw inputError("cannot open", path);
  return std::make_unique<PosixInput>(fd, path);
}

std::unique_ptr<ArchiveFile> ArchiveFile::create(const std::string& path, bool overwrite) {
  // Without overwrite, O_EXCL makes an existing file fail with EEXIST; with it, O_TRUNC empties
  // the file. The mode 0644 is reduced by the umask.
  const int flags = O_RDWR | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    if (errno == EEXIST)
      throw std::runtime_error("the archive " + path +
                               " exists already (delete it or pass --overwrite)");
    throw systemError("cannot create", path);
  }
  return std::make_unique<PosixArchiveFile>(fd, path);
}

void markExecutable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw systemError("cannot examine", path);
  // Execute for everyone who may read it.
  mode_t mode = st.st_mode & 07777;
  if (mode & S_IRUSR) mode |= S_IXUSR;
  if (mode & S_IRGRP) mode |= S_IXGRP;
  if (mode & S_IROTH) mode |= S_IXOTH;
  if (::chmod(path.c_str(), mode) != 0) throw systemError("cannot make executable", path);
}

bool stderrIsTerminal() { return ::isatty(2) != 0; }

LocalTime localTimeNow() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return localTimeOf(ts.tv_sec, ts.tv_nsec);
}

std::vector<std::string> programArguments(int argc, char** argv) {
  // The arguments pass through as given, with no conversion.
  return std::vector<std::string>(argv, argv + argc);
}

// Linux files carry neither; nothing is recorded for them.
std::vector<uint8_t> readSecurityDescriptor(const std::string&) { return {}; }
std::vector<AlternateStream> listAlternateStreams(const std::string&) { return {}; }
