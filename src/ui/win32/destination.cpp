// Getting the destination ready before anything is written: create it, make
// it the current folder, and check that files can be created there. A folder
// that needs administrator rights is handed to an elevated copy of the
// module.
#include "ui/win32/front_end.h"

#include <shellapi.h>

#include <cstring>

#include "run/exit_state.h"
#include "run/run_log.h"
#include "run/run_state.h"
#include "script/elevation.h"
#include "ui/messages.h"
#include "util/file_system.h"
#include "util/strings.h"

namespace {

// Whether a file can be created in the current folder; the probe never
// stays behind.
bool probeCurrentFolder(bool* accessDenied) {
  char name[64];
  wsprintfA(name, "__tmp_vyl_sfx_access_check_%u", static_cast<unsigned>(GetTickCount()));
  HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *accessDenied = GetLastError() == ERROR_ACCESS_DENIED;
    return false;
  }
  CloseHandle(h);
  DeleteFileA(name);
  return true;
}

// The elevated copy gets "-el -s2" and the name of the block that holds the
// destination, password and setup parameters (script/elevation.h).
bool startElevatedCopy(HWND dialog, const char* folder) {
  char parameters[128] = "-el -s2 ";
  char channel[96];
  if (!publishElevatedValues(folder, channel, sizeof channel)) return false;
  appendString(parameters, channel, sizeof parameters);
  SHELLEXECUTEINFOA info = {};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.hwnd = dialog;
  info.lpVerb = "runas";
  info.lpFile = g_state.modulePath;
  info.lpParameters = parameters;
  info.lpDirectory = ".";
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExA(&info)) {
    withdrawElevatedValues();
    return false;
  }
  if (info.hProcess) WaitForInputIdle(info.hProcess, 10000);
  Sleep(500);
  g_state.elevatedChild = info.hProcess;
  return true;
}

}  // namespace

bool prepareDestination(HWND dialog, const char* folder) {
  bool inaccessible = false;
  if (!makePath(folder, nullptr, false)) {
    DWORD e = GetLastError();
    if (e == ERROR_ACCESS_DENIED || e == ERROR_PATH_NOT_FOUND) inaccessible = true;
  }
  bool entered = SetCurrentDirectoryA(folder) != FALSE;
  if (!entered && GetLastError() == ERROR_ACCESS_DENIED) inaccessible = true;
  if (ntMajorVersion() != 0 && !g_options.elevated && entered) {
    bool denied = false;
    entered = probeCurrentFolder(&denied);
    if (!entered && denied) inaccessible = true;
  }
  if (entered) return true;
  if (g_options.elevated) inaccessible = false;
  if (inaccessible && startElevatedCopy(dialog, folder)) return false;

  // wsprintfA stops at 1024 characters, so a very long folder is cut, not
  // overrun.
  char text[1025];
  wsprintfA(text, "\"%s\"\n%s", folder, loadText(MsgFolderNotAccessible));
  setExitCode(ExitWarning);
  logPaneLine(true, text);
  if (!g_options.quiet) MessageBoxA(dialog, text, loadText(MsgError), MB_ICONEXCLAMATION);
  g_state.errorLineCount++;
  return false;
}
