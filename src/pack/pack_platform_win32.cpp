/*
 * Implements the platform layer on Windows through the wide-character Win32 API: file facts,
 * folder listing, reading source files, writing the archive, security descriptors, alternate
 * streams, the command line and the clock. Paths move through the program as UTF-8 and are turned
 * into UTF-16 by wide just before each call, and names that come back are turned into UTF-8 by
 * narrow. Each failure becomes an exception whose text joins a verb, the path and the system
 * message. Failures on source files are raised as InputError, and failures on the archive as
 * runtime_error. WinInput and WinArchiveFile each own one handle and close it when they are
 * destroyed.
 */
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <stdexcept>

#include "pack/entry_name.h"
#include "pack/pack_platform.h"

namespace {

// Copies each UTF-16 unit into a wchar_t, which is 16 bits on Windows, so the result is the form
// the W functions take.
std::wstring wide(const std::string& utf8) {
  const std::u16string w = utf8ToUtf16(utf8);
  return std::wstring(w.begin(), w.end());
}

// Walks the zero-terminated wide text one unit at a time into a UTF-16 string, then converts that
// string to UTF-8.
std::string narrow(const wchar_t* text) {
  std::u16string w;
  for (; *text; text++) w.push_back(char16_t(*text));
  return utf16ToUtf8(w);
}

// Must run right after the failing call, because GetLastError holds only the latest error. The
// message is cut at 255 characters so the buffer stays terminated, and its trailing line break and
// spaces are stripped: "Access is denied.\r\n" becomes "Access is denied.".
std::runtime_error systemError(const std::string& what, const std::string& path) {
  const DWORD code = GetLastError();
  char message[256] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                 message, sizeof(message) - 1, nullptr);
  std::string text = message;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return std::runtime_error(what + " " + path + ": " + text);
}

// Same text as systemError, raised as InputError for failures on the files being packed.
InputError inputError(const std::string& what, const std::string& path) {
  return InputError(systemError(what, path).what());
}

// Same conversion as the module: local FILETIME, then the calendar fields,
// with the sub-second part kept at 100 ns.
LocalTime localTimeOf(const FILETIME& utc) {
  LocalTime t;
  // A zero FILETIME means no time is recorded, so the default LocalTime is returned; a failed
  // conversion also returns it.
  if (utc.dwLowDateTime == 0 && utc.dwHighDateTime == 0) return t;
  FILETIME local;
  SYSTEMTIME st;
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) return t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  st.wMilliseconds = 0;
  FILETIME whole;
  // The fraction is the 100 ns ticks below the whole second: the local time minus the same time
  // with its milliseconds zeroed. Subtracting only the low 32-bit words gives the exact value
  // through unsigned wraparound, because the difference is below 10,000,000.
  if (SystemTimeToFileTime(&st, &whole)) t.fraction = local.dwLowDateTime - whole.dwLowDateTime;
  return t;
}

// Reads a source file front to back; it owns the handle from openInputFile and closes it in its
// destructor.
class WinInput : public PackInput {
 public:
  WinInput(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
  ~WinInput() override { CloseHandle(h_); }
  size_t read(uint8_t* buffer, size_t size) override {
    DWORD got = 0;
    // ReadFile takes a DWORD count, so each request is capped at 1 GiB. Callers can get fewer
    // bytes than they asked for, and 0 at end of file.
    const DWORD want = size > 0x40000000 ? 0x40000000 : DWORD(size);
    if (!ReadFile(h_, buffer, want, &got, nullptr)) throw inputError("cannot read", path_);
    return got;
  }
  void rewind() override {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h_, zero, nullptr, FILE_BEGIN)) throw inputError("cannot seek in", path_);
  }

 private:
  HANDLE h_;
  std::string path_;
};

// h_ is set to INVALID_HANDLE_VALUE once close or discard has run, so the destructor and a second
// close do nothing.
class WinArchiveFile : public ArchiveFile {
 public:
  WinArchiveFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
  ~WinArchiveFile() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  void put(const uint8_t* data, size_t size) override {
    // WriteFile may write less than asked and takes at most 1 GiB per call, so this loops. A write
    // of zero bytes counts as a failure, which keeps the loop from spinning.
    while (size > 0) {
      DWORD done = 0;
      const DWORD want = size > 0x40000000 ? 0x40000000 : DWORD(size);
      if (!WriteFile(h_, data, want, &done, nullptr) || done == 0)
        throw systemError("cannot write", path_);
      data += done;
      size -= done;
    }
  }
  // A move of zero from the current position only reports where the file pointer stands.
  uint64_t position() override {
    LARGE_INTEGER zero{}, pos{};
    if (!SetFilePointerEx(h_, zero, &pos, FILE_CURRENT)) throw systemError("cannot seek in", path_);
    return uint64_t(pos.QuadPart);
  }
  void seek(uint64_t position) override {
    LARGE_INTEGER to;
    to.QuadPart = LONGLONG(position);
    if (!SetFilePointerEx(h_, to, nullptr, FILE_BEGIN)) throw systemError("cannot seek in", path_);
  }
  // Cuts the file at the current pointer, so a seek back followed by this drops everything after
  // that point.
  void truncateHere() override {
    if (!SetEndOfFile(h_)) throw systemError("cannot truncate", path_);
  }
  // The handle is marked closed before any failure is thrown, so the destructor never closes it a
  // second time.
  void close() override {
    if (h_ != INVALID_HANDLE_VALUE) {
      const BOOL ok = CloseHandle(h_);
      h_ = INVALID_HANDLE_VALUE;
      if (!ok) throw systemError("cannot write", path_);
    }
  }
  // Closes without checking the result and deletes the file by its path; a failed delete is
  // ignored.
  void discard() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    DeleteFileW(wide(path_).c_str());
  }
  // Gives the same pair that statSource stores in device and index, so the two can be compared.
  void identity(uint64_t& device, uint64_t& index) override {
    BY_HANDLE_FILE_INFORMATION fi;
    if (!GetFileInformationByHandle(h_, &fi)) throw systemError("cannot examine", path_);
    device = fi.dwVolumeSerialNumber;
    index = (uint64_t(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow;
  }

 private:
  HANDLE h_;
  std::string path_;
};

}  // namespace

// Returns false only when the entry or a folder on its path is missing or the name is invalid; any
// other failure throws. FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open folders as well as files.
bool statSource(const std::string& path, SourceInfo& info) {
  const std::wstring name = wide(path);
  // Opening the entry follows links and yields every fact in one call.
  HANDLE h = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_NAME)
      return false;
    throw inputError("cannot examine", path);
  }
  BY_HANDLE_FILE_INFORMATION fi;
  const BOOL ok = GetFileInformationByHandle(h, &fi);
  CloseHandle(h);
  if (!ok) throw inputError("cannot examine", path);
  // Starts from a default SourceInfo so no field keeps a value from an earlier call.
  info = SourceInfo{};
  info.isDirectory = (fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Folders report size 0. Files join the two 32-bit halves: high 1 and low 0 give 4294967296.
  info.size = info.isDirectory ? 0 : (uint64_t(fi.nFileSizeHigh) << 32) | fi.nFileSizeLow;
  // Attributes a restored file can carry; the storage ones (compressed,
  // sparse, reparse point, encrypted) describe this disk, not the file.
  const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                     FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE |
                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  info.attributes = fi.dwFileAttributes & kept;
  info.modified = localTimeOf(fi.ftLastWriteTime);
  info.created = localTimeOf(fi.ftCreationTime);
  info.accessed = localTimeOf(fi.ftLastAccessTime);
  info.device = fi.dwVolumeSerialNumber;
  info.index = (uint64_t(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow;
  return true;
}

// Returns the entry names without "." and "..", in the order the file system gives them. When
// nothing matches the mask, the list is empty.
std::vector<std::string> listFolder(const std::string& path) {
  const std::wstring mask = wide(path + "\\*");
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(mask.c_str(), &fd);
  std::vector<std::string> names;
  if (h == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return names;
    throw inputError("cannot list", path);
  }
  do {
    const std::string name = narrow(fd.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(h, &fd));
  // The error is taken before FindClose so that it still belongs to the last FindNextFileW. Only
  // ERROR_NO_MORE_FILES means the listing ran to its end.
  const DWORD err = GetLastError();
  FindClose(h);
  if (err != ERROR_NO_MORE_FILES) throw inputError("cannot list", path);
  return names;
}

char nativeSeparator() { return '\\'; }

// Other processes may still read or write the file while it is packed, but not delete it.
std::unique_ptr<PackInput> openInputFile(const std::string& path) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw inputError("cannot open", path);
  return std::make_unique<WinInput>(h, path);
}

// CREATE_NEW fails with ERROR_FILE_EXISTS when the archive is already there, and that case gets
// its own message; CREATE_ALWAYS replaces the file. Others may read the archive while it is
// written, but not write to it.
std::unique_ptr<ArchiveFile> ArchiveFile::create(const std::string& path, bool overwrite) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                         nullptr, overwrite ? CREATE_ALWAYS : CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_EXISTS)
      throw std::runtime_error("the archive " + path +
                               " exists already (delete it or pass --overwrite)");
    throw systemError("cannot create", path);
  }
  return std::make_unique<WinArchiveFile>(h, path);
}

// Windows has no executable bit, so there is nothing to set.
void markExecutable(const std::string&) {}

bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

// Current time in the same local form as the file times.
LocalTime localTimeNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return localTimeOf(now);
}

// Rebuilds the arguments from the wide command line so that non-ASCII arguments reach the program
// as UTF-8. The narrow argv is used as it stands only when CommandLineToArgvW fails.
std::vector<std::string> programArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  for (int i = 0; i < count; i++) out.push_back(narrow(args[i]));
  LocalFree(args);
  return out;
}

// The first GetFileSecurityW call only asks for the size it needs, and a size of zero there means
// the call failed. The buffer is then trimmed to the descriptor's own length.
std::vector<uint8_t> readSecurityDescriptor(const std::string& path) {
  const std::wstring w = wide(path);
  const SECURITY_INFORMATION info =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD needed = 0;
  GetFileSecurityW(w.c_str(), info, nullptr, 0, &needed);
  if (needed == 0) throw inputError("cannot read the security of", path);
  std::vector<uint8_t> descriptor(needed);
  if (!GetFileSecurityW(w.c_str(), info, descriptor.data(), needed, &needed))
    throw inputError("cannot read the security of", path);
  descriptor.resize(GetSecurityDescriptorLength(descriptor.data()));
  return descriptor;
}

// Lists each named data stream with its name (":name"), a path that opens it (path plus ":name")
// and its size. When FindFirstStreamW fails for any reason, the list is empty.
std::vector<AlternateStream> listAlternateStreams(const std::string& path) {
  std::vector<AlternateStream> streams;
  WIN32_FIND_STREAM_DATA data;
  HANDLE find = FindFirstStreamW(wide(path).c_str(), FindStreamInfoStandard, &data, 0);
  if (find == INVALID_HANDLE_VALUE) return streams;  // none, or no stream support
  do {
    // ":name:$DATA"; the unnamed "::$DATA" is the file itself.
    std::wstring name = data.cStreamName;
    const std::wstring suffix = L":$DATA";
    // Skips the unnamed stream, whose name "::$DATA" is only one character longer than the suffix,
    // and any stream that is not of type $DATA. For example, ":notes:$DATA" is kept as ":notes".
    if (name.size() <= suffix.size() + 1 || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    name.resize(name.size() - suffix.size());
    AlternateStream s;
    s.name.assign(name.begin(), name.end());
    s.path = path + narrow(name.c_str());
    s.size = uint64_t(data.StreamSize.QuadPart);
    streams.push_back(std::move(s));
  } while (FindNextStreamW(find, &data));
  FindClose(find);
  return streams;
}
