#include <windows.h>

#include "extract/ntfs.h"
#include "util/file_system.h"

namespace {

bool privilegesTried = false;
bool securityPrivilegeHeld = false;

// True when the privilege is now enabled (AdjustTokenPrivileges succeeds
// even when it could not enable it; the last error tells).
bool enablePrivilege(HANDLE token, const char* privilege) {
  TOKEN_PRIVILEGES tp;
  tp.PrivilegeCount = 1;
  if (!LookupPrivilegeValueA(nullptr, privilege, &tp.Privileges[0].Luid)) return false;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  return AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr) &&
         GetLastError() == ERROR_SUCCESS;
}

void requestPrivileges() {
  if (privilegesTried) return;
  privilegesTried = true;
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return;
  securityPrivilegeHeld = enablePrivilege(token, "SeSecurityPrivilege");
  enablePrivilege(token, "SeRestorePrivilege");  // owners other than ourselves
  CloseHandle(token);
}

}  // namespace

bool applySecurityDescriptor(const char* name, const char16_t* wideName, const uint8_t* data,
                             size_t) {
  // The bounds were checked by the caller; the system checks the rest of
  // the structure.
  PSECURITY_DESCRIPTOR descriptor = const_cast<uint8_t*>(data);
  if (!IsValidSecurityDescriptor(descriptor)) return false;
  requestPrivileges();
  SECURITY_INFORMATION info =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  // The system access list needs the security privilege.
  if (securityPrivilegeHeld) info |= SACL_SECURITY_INFORMATION;
  if (wideName != nullptr && wideName[0] != 0 && ntMajorVersion() != 0)
    return SetFileSecurityW(reinterpret_cast<LPCWSTR>(wideName), info, descriptor) != 0;
  return SetFileSecurityA(name, info, descriptor) != 0;
}
