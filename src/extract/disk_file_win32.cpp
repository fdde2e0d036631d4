/*
 * Windows side of the disk_sys file calls, each working through a Win32 HANDLE carried as an
 * intptr_t. open and create choose CreateFileW or CreateFileA for the name, and the other calls
 * take the handle they returned. asHandle and fromHandle convert between the two forms.
 */
#include <windows.h>

#include "extract/disk_file.h"
#include "util/file_system.h"

namespace {

HANDLE asHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

intptr_t fromHandle(HANDLE h) {
  // Maps the system's failure value to kInvalidFileHandle, so callers compare against one
  // constant.
  return h == INVALID_HANDLE_VALUE ? kInvalidFileHandle : reinterpret_cast<intptr_t>(h);
}

// The UTF-16 name is used only when ntMajorVersion() is nonzero and the name is non-null and
// non-empty; otherwise the 8-bit name goes to CreateFileA.
bool useWide(const char16_t* wideName) { return ntMajorVersion() != 0 && wideName && wideName[0]; }

// Splits the 64-bit time into FILETIME's two 32-bit halves: 0x0000000100000002 gives low 2 and
// high 1.
FILETIME toFileTime(uint64_t t) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}

}  // namespace

namespace disk_sys {

intptr_t open(const char* name, const char16_t* wideName, bool update, bool shareWrite) {
  // OPEN_EXISTING makes a missing name fail instead of creating it; readers are always shared,
  // writers only when shareWrite asks.
  DWORD access = GENERIC_READ | (update ? GENERIC_WRITE : 0);
  DWORD share = FILE_SHARE_READ | (shareWrite ? FILE_SHARE_WRITE : 0);
  HANDLE h;
  if (useWide(wideName))
    h = CreateFileW(reinterpret_cast<LPCWSTR>(wideName), access, share, nullptr, OPEN_EXISTING,
                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  else
    h = CreateFileA(name, access, share, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                    nullptr);
  return fromHandle(h);
}

intptr_t create(const char* name, const char16_t* wideName, bool onlyNew) {
  // The same as CREATE_ALWAYS for a name that is free; a dangling link is
  // not free (the system would create its target).
  const DWORD disposition = onlyNew ? CREATE_NEW : CREATE_ALWAYS;
  // A file that has other hard links is replaced by a new file, not written
  // through.
  if (!onlyNew && !separateHardLink(name, wideName)) return kInvalidFileHandle;
  HANDLE h;
  if (useWide(wideName))
    h = CreateFileW(reinterpret_cast<LPCWSTR>(wideName), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ, nullptr, disposition, 0, nullptr);
  else
    h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition, 0,
                    nullptr);
  return fromHandle(h);
}

bool close(intptr_t handle) { return CloseHandle(asHandle(handle)) != 0; }

int read(intptr_t handle, void* buffer, int count) {
  DWORD got = 0;
  // One ReadFile call, so the result may be short of count; 0 means end of file.
  if (!ReadFile(asHandle(handle), buffer, static_cast<DWORD>(count), &got, nullptr)) return -1;
  return static_cast<int>(got);
}

bool write(intptr_t handle, const void* buffer, size_t count, size_t* done) {
  DWORD wrote = 0;
  BOOL ok = WriteFile(asHandle(handle), buffer, static_cast<DWORD>(count), &wrote, nullptr);
  *done = wrote;
  // A short count without an error is a full disk as well.
  return ok && wrote == count;
}

int64_t seek(intptr_t handle, int64_t position, int method) {
  DWORD how = method == SeekCurrent ? FILE_CURRENT : method == SeekEnd ? FILE_END : FILE_BEGIN;
  LONG high = static_cast<LONG>(position >> 32);
  // SetFilePointer returns 0xFFFFFFFF both on failure and as a valid low half, so the error is
  // cleared first and only an error set by the call counts as failure.
  SetLastError(NO_ERROR);
  // For a position of 0x100000005 this passes low 5 and high 1; high comes back holding the new
  // position's upper half.
  DWORD low = SetFilePointer(asHandle(handle), static_cast<LONG>(position & 0xFFFFFFFF), &high, how);
  if (low == 0xFFFFFFFF && GetLastError() != NO_ERROR) return -1;
  return (static_cast<int64_t>(high) << 32) | low;
}

bool setEnd(intptr_t handle) { return SetEndOfFile(asHandle(handle)) != 0; }

bool setTimes(intptr_t handle, const uint64_t* modified, const uint64_t* created,
              const uint64_t* accessed) {
  FILETIME m, c, a;
  if (modified) m = toFileTime(*modified);
  if (created) c = toFileTime(*created);
  if (accessed) a = toFileTime(*accessed);
  // A null pointer passes NULL, and SetFileTime leaves that time as it is; each FILETIME is read
  // only when its pointer was set.
  return SetFileTime(asHandle(handle), created ? &c : nullptr, accessed ? &a : nullptr,
                     modified ? &m : nullptr) != 0;
}

bool isCharOrPipe(intptr_t handle) {
  DWORD type = GetFileType(asHandle(handle));
  // Disk files, and handles whose type cannot be found, answer false.
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

}  // namespace disk_sys
