// The Windows side of the script: dialog texts and the destination box, the
// yes/no question, the Program Files folder and saved destinations in the
// registry.
#include "script/script_platform.h"

#include <windows.h>

#include <cstring>

#include "run/run_state.h"
#include "util/strings.h"

namespace {

// The destination combo box of the start dialog; the texts and list entries below go to this
// control.
constexpr int kIdDestination = 101;
// Saved destinations are per user, under HKEY_CURRENT_USER.
const char kSavedKey[] = "Software\\Vylant SFX";

}  // namespace

// ExpandEnvironmentStringsA returns the size it needs, the terminator included, or 0 on failure;
// the buffer is static and shared by calls.
void expandEnvironment(const char* text, char* out, size_t outSize) {
  if (outSize == 0) return;
  static char expanded[kScriptLineChars];
  // Zeroing first makes sure that whatever the system leaves in a buffer that is too small is
  // followed by zeros up to the forced terminator.
  std::memset(expanded, 0, sizeof expanded);
  DWORD n = ExpandEnvironmentStringsA(text, expanded, sizeof expanded);
  // Too long for the buffer: what the system left there, cut and ended.
  expanded[sizeof expanded - 1] = 0;
  if (n == 0) expanded[0] = 0;
  copyString(out, expanded, outSize);
}

// Phases without a window, such as Setup, leave every caption untouched.
void setScriptCaption(void* window, const char* text) {
  if (window) SetWindowTextA(static_cast<HWND>(window), text);
}

void showDestinationChoice(void* window, const char* folder, const char* defaultPath) {
  HWND dialog = static_cast<HWND>(window);
  if (!dialog) return;
  SetDlgItemTextA(dialog, kIdDestination, folder);
  // The default path is listed first; the folder is added only when it differs, so the same text
  // is never listed twice.
  SendDlgItemMessageA(dialog, kIdDestination, CB_ADDSTRING, 0,
                      reinterpret_cast<LPARAM>(defaultPath));
  if (std::strcmp(folder, defaultPath) != 0)
    SendDlgItemMessageA(dialog, kIdDestination, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(folder));
}

void showDestination(void* window, const char* folder) {
  if (window) SetDlgItemTextA(static_cast<HWND>(window), kIdDestination, folder);
}

// A null window gives an ownerless message box; only IDYES counts as yes.
bool askScriptQuestion(void* window, const char* question, const char* caption) {
  return MessageBoxA(static_cast<HWND>(window), question, caption, MB_YESNO | MB_ICONQUESTION) ==
         IDYES;
}

void endStartDialog(void* window, int result) {
  if (window) EndDialog(static_cast<HWND>(window), result);
}

// Reads ProgramFilesDir from the machine's CurrentVersion key; REG_EXPAND_SZ is accepted and
// passed on unexpanded.
bool programsFolder(char* out, size_t outSize) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0,
                    KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return false;
  char value[kPathChars];
  // One byte is held back because a registry string need not be terminated; afterwards size is the
  // byte count that was read.
  DWORD size = sizeof value - 1;
  DWORD type = 0;
  LONG r = RegQueryValueExA(key, "ProgramFilesDir", nullptr, &type,
                            reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  // Terminating at size works whether or not the stored data held its own terminator; "C:\Program
  // Files" with its terminator gives size 17 and value[17] = 0.
  value[size < sizeof value ? size : sizeof value - 1] = 0;
  copyString(out, value, outSize);
  return true;
}

bool temporaryFolder(char* out, size_t outSize) {
  char path[kPathChars];
  DWORD n = GetTempPathA(sizeof path, path);
  if (n == 0 || n >= sizeof path) return false;
  copyString(out, path, outSize);
  size_t length = std::strlen(out);
  if (length && out[length - 1] != '\\') appendString(out, "\\", outSize);
  return true;
}

// Only REG_SZ values count, and an empty saved string is reported as none.
bool loadSavedFolder(const char* name, char* out, size_t outSize) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSavedKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return false;
  char value[kPathChars];
  DWORD size = sizeof value - 1;
  DWORD type = 0;
  LONG r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS || type != REG_SZ) return false;
  value[size < sizeof value ? size : sizeof value - 1] = 0;
  copyString(out, value, outSize);
  return out[0] != 0;
}

// Creates the key when it is missing; the length + 1 stores the terminator, and the RegSetValueExA
// result is ignored, so failures stay silent.
void storeSavedFolder(const char* name, const char* folder) {
  HKEY key;
  DWORD disposition;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kSavedKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                      nullptr, &key, &disposition) != ERROR_SUCCESS)
    return;
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder),
                 static_cast<DWORD>(std::strlen(folder) + 1));
  RegCloseKey(key);
}
