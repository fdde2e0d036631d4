// The modal questions of a run: password, next volume, replace and rename,
// and the license. Each is a dialog of the module's resources owned by the
// start dialog.
#include "ui/win32/front_end.h"

#include <commdlg.h>
#include <richedit.h>
#include <shellapi.h>

#include <cstdlib>
#include <cstring>

#include "util/strings.h"
#include "run/run_state.h"
#include "run/script_phase.h"
#include "ui/messages.h"
#include "util/paths.h"

namespace {

// Every prompt in this file is owned by the start dialog. When that dialog is null, the prompts
// have no owner.
HWND startDialog() { return g_win32.dialog; }

// --- password -------------------------------------------------------------

struct PasswordRequest {
  // Shown in control 102.
  const char* name;
  // Filled on OK; promptPassword wipes it after copying it out.
  char typed[kPasswordChars];
};

// Localization runs first for every message. The request pointer read from DWLP_USER is null until
// WM_INITDIALOG stores lParam there, which is why that case assigns it again.
INT_PTR CALLBACK passwordProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  applyDialogLocalization(dialog, message, wParam, lParam, "GETPASSWORD1");
  auto* request = reinterpret_cast<PasswordRequest*>(GetWindowLongPtrA(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      request = reinterpret_cast<PasswordRequest*>(lParam);
      SetDlgItemTextA(dialog, 102, request->name);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        // The text is truncated to kPasswordChars minus one characters.
        GetDlgItemTextA(dialog, 101, request->typed, kPasswordChars);
        // The edit control's copy is no longer needed.
        SetDlgItemTextA(dialog, 101, "");
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

// --- next volume -------------------------------------------------------------

// A path that a dialog shows and edits in place: the next volume's name, the
// new name of a renamed file.
struct PathRequest {
  // The caller's buffer. Its capacity in characters is size.
  char* path;
  size_t size;
};

INT_PTR CALLBACK nextVolumeProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  applyDialogLocalization(dialog, message, wParam, lParam, "ASKNEXTVOL");
  auto* request = reinterpret_cast<PathRequest*>(GetWindowLongPtrA(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      request = reinterpret_cast<PathRequest*>(lParam);
      SetDlgItemTextA(dialog, 101, request->path);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          // On OK the edit's text, truncated to size, replaces path.
          GetDlgItemTextA(dialog, 101, request->path, static_cast<int>(request->size));
          EndDialog(dialog, 1);
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, 0);
          return TRUE;
        // This is the browse button. The current name's file part becomes the filter pattern, so
        // the file dialog lists files of that name first. A chosen file is written into path and
        // then into the edit.
        case 102: {
          char filter[kPathChars];
          copyString(filter, pointToName(request->path), sizeof filter);
          if (chooseFile(dialog, loadText(MsgNextVolume), request->path, false, filter))
            SetDlgItemTextA(dialog, 101, request->path);
          return TRUE;
        }
      }
      break;
  }
  return FALSE;
}

// --- replace and rename --------------------------------------------------------

constexpr int kReplaceYes = 108, kReplaceNo = 109, kReplaceRename = 110, kReplaceYesAll = 111,
              kReplaceNoAll = 112, kReplaceCancel = 113;

// icon is set in initReplace from the shell icon of the existing file. It is destroyed when a
// button ends the dialog, or otherwise by promptReplace.
struct ReplaceRequest {
  const char* path;
  uint32_t newSize;
  uint32_t newDosTime;
  HICON icon;
};

// out holds at least 1024 characters (what wsprintfA may write).
void formatTime(const SYSTEMTIME& local, char* out) {
  // Date and time use the user's locale, without seconds. A part that fails to format is left
  // empty.
  char date[50], time[50];
  if (!GetDateFormatA(LOCALE_USER_DEFAULT, 0, &local, nullptr, date, sizeof date)) date[0] = 0;
  if (!GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &local, nullptr, time, sizeof time))
    time[0] = 0;
  wsprintfA(out, "%s %s %s", loadText(MsgModifiedOn), date, time);
}

void showSize(HWND dialog, int id, uint32_t size) {
  char number[20], line[1024];
  // For example, 1234567 with a comma separator becomes "1,234,567" followed by the MsgBytes text.
  formatNumber(size, number);
  wsprintfA(line, "%s %s", number, loadText(MsgBytes));
  SetDlgItemTextA(dialog, id, line);
}

void initReplace(HWND dialog, ReplaceRequest* request) {
  char path[kPathChars];
  copyString(path, request->path, sizeof path);
  // Slashes become backslashes for display only. The icon and file lookups below use the path as
  // given.
  for (char* p = path; *p; ++p)
    if (*p == '/') *p = '\\';
  SetDlgItemTextA(dialog, 101, path);

  SHFILEINFOA info = {};
  if (SHGetFileInfoA(request->path, 0, &info, sizeof info, SHGFI_ICON)) request->icon = info.hIcon;
  // The same icon is set for the existing file here and for the incoming file below.
  SendDlgItemMessageA(dialog, 102, STM_SETICON, reinterpret_cast<WPARAM>(request->icon), 0);

  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA(request->path, &found);
  // If the existing file is not found, its time, its size and the incoming file's fields all keep
  // the resource's text.
  if (find == INVALID_HANDLE_VALUE) return;
  FindClose(find);
  bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;

  char line[1024];
  FILETIME localFt;
  SYSTEMTIME local;
  // File times are UTC, so they are converted to local time before display.
  if (FileTimeToLocalFileTime(&found.ftLastWriteTime, &localFt) &&
      FileTimeToSystemTime(&localFt, &local)) {
    formatTime(local, line);
    SetDlgItemTextA(dialog, 106, line);
  }
  if (!folder) showSize(dialog, 104, found.nFileSizeLow);

  SendDlgItemMessageA(dialog, 103, STM_SETICON, reinterpret_cast<WPARAM>(request->icon), 0);
  FILETIME newFt;
  // newDosTime packs the DOS date in its high word and the time in its low word. It is shown
  // without any local conversion.
  if (DosDateTimeToFileTime(HIWORD(request->newDosTime), LOWORD(request->newDosTime), &newFt) &&
      FileTimeToSystemTime(&newFt, &local)) {
    formatTime(local, line);
    SetDlgItemTextA(dialog, 107, line);
  }
  // A folder whose incoming size is 0 gets no size line.
  if (!(folder && request->newSize == 0)) showSize(dialog, 105, request->newSize);
}

INT_PTR CALLBACK replaceProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  applyDialogLocalization(dialog, message, wParam, lParam, "REPLACEFILEDLG");
  auto* request = reinterpret_cast<ReplaceRequest*>(GetWindowLongPtrA(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      initReplace(dialog, reinterpret_cast<ReplaceRequest*>(lParam));
      return TRUE;
    case WM_COMMAND: {
      // Each button maps to a result from 1 to 6, which promptReplace turns into a letter. Other
      // commands return FALSE for default handling.
      int result = 0;
      switch (LOWORD(wParam)) {
        case kReplaceYes: result = 1; break;
        case kReplaceNo: result = 2; break;
        case kReplaceYesAll: result = 3; break;
        case kReplaceRename: result = 4; break;
        case kReplaceCancel:
        case IDCANCEL: result = 5; break;
        case kReplaceNoAll: result = 6; break;
        default: return FALSE;
      }
      // The icon is cleared after it is destroyed, so promptReplace's own DestroyIcon cannot run
      // on it a second time.
      if (request && request->icon) {
        DestroyIcon(request->icon);
        request->icon = nullptr;
      }
      EndDialog(dialog, result);
      return TRUE;
    }
  }
  return FALSE;
}

INT_PTR CALLBACK renameProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  applyDialogLocalization(dialog, message, wParam, lParam, "RENAMEDLG");
  auto* request = reinterpret_cast<PathRequest*>(GetWindowLongPtrA(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      request = reinterpret_cast<PathRequest*>(lParam);
      SetDlgItemTextA(dialog, 101, request->path);
      // The original name (101) and the editable new name (102) both start as the current path.
      SetDlgItemTextA(dialog, 102, request->path);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        // At most 80 characters including the terminator are read back, or size if that is
        // smaller.
        int limit = request->size < 80 ? static_cast<int>(request->size) : 80;
        SendDlgItemMessageA(dialog, 102, WM_GETTEXT, static_cast<WPARAM>(limit),
                            reinterpret_cast<LPARAM>(request->path));
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

}  // namespace

bool Win32UserInterface::promptPassword(int mode, const char* name, char* out, size_t outSize) {
  HWND owner = startDialog();
  // In mode 2 a hidden start dialog is not used as owner, so the prompt stands on its own.
  if (mode == 2 && owner && !IsWindowVisible(owner)) owner = nullptr;
  PasswordRequest request = {name ? name : "", {}};
  INT_PTR result =
      DialogBoxParamA(moduleInstance(), "GETPASSWORD1", owner, passwordProc,
                      reinterpret_cast<LPARAM>(&request));
  bool ok = result == 1;
  // On cancel, or if the dialog fails, out is emptied when it has room.
  if (ok) copyString(out, request.typed, outSize);
  else if (outSize) out[0] = 0;
  // The stack copy of the password is wiped on every path.
  SecureZeroMemory(request.typed, sizeof request.typed);
  return ok;
}

int Win32UserInterface::promptNextVolume(char* path, size_t pathSize) {
  PathRequest request = {path, pathSize};
  // The result is 1 only for OK. Cancel, or a dialog that could not be shown, gives 0.
  return DialogBoxParamA(moduleInstance(), "ASKNEXTVOL", startDialog(), nextVolumeProc,
                         reinterpret_cast<LPARAM>(&request)) == 1
             ? 1
             : 0;
}

char Win32UserInterface::promptReplace(char* name, size_t nameSize, uint32_t newSize,
                                       uint32_t newDosTime) {
  ReplaceRequest request = {name, newSize, newDosTime, nullptr};
  INT_PTR result = DialogBoxParamA(moduleInstance(), "REPLACEFILEDLG", startDialog(), replaceProc,
                                   reinterpret_cast<LPARAM>(&request));
  if (request.icon) DestroyIcon(request.icon);
  switch (result) {
    case 1: return 'Y';
    case 2: return 'N';
    case 3: return 'A';
    case 5: return 'C';
    case 6: return 'L';
    // Answer 4 opens the rename dialog on the same name buffer. OK there answers 'R' with the name
    // already replaced.
    case 4: {
      PathRequest rename = {name, nameSize};
      if (DialogBoxParamA(moduleInstance(), "RENAMEDLG", startDialog(), renameProc,
                          reinterpret_cast<LPARAM>(&rename)) == 1)
        return 'R';
      return 0;  // backed out of the rename: the question comes again
    }
  }
  return '?';  // the dialog could not be shown: the caller's answer stands
}

// The filter is built as nul-separated pairs: the optional name twice (label and pattern), then
// "all files" with "*", closed by an extra nul. add skips any string that would leave no room for
// its own nul and the final one.
bool chooseFile(HWND owner, const char* title, char* fileName, bool save, const char* filterName) {
  char filter[kPathChars * 2 + 64];
  size_t n = 0;
  auto add = [&](const char* s) {
    size_t len = std::strlen(s);
    if (n + len + 2 > sizeof filter) return;
    std::memcpy(filter + n, s, len + 1);
    n += len + 1;
  };
  if (filterName) {
    add(filterName);
    add(filterName);
  }
  add(loadText(MsgAllFiles));
  add("*");
  filter[n] = 0;

  char initialDir[kPathChars];
  OPENFILENAMEA ofn = {};
  ofn.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  ofn.hwndOwner = owner;
  ofn.hInstance = moduleInstance();
  ofn.lpstrFilter = filter;
  ofn.lpstrFile = fileName;
  ofn.nMaxFile = kPathChars;
  ofn.lpstrTitle = title;
  ofn.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_NOTESTFILECREATE;
  // A bare name with no separator or drive opens in the current directory. A directory too long
  // for the buffer is not used.
  if (!std::strchr(fileName, '\\') && !std::strchr(fileName, '/') && !std::strchr(fileName, ':')) {
    DWORD got = GetCurrentDirectoryA(sizeof initialDir, initialDir);
    if (got > 0 && got < sizeof initialDir) ofn.lpstrInitialDir = initialDir;
  }
  // If the first attempt fails with extended error 0x3002, the name is cleared and the dialog
  // opened once more. A cancel or any other failure returns false.
  for (int attempt = 0; attempt < 2; ++attempt) {
    BOOL chosen = save ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn);
    if (chosen) return true;
    if (attempt == 0 && CommDlgExtendedError() == 0x3002) {
      fileName[0] = 0;
      continue;
    }
    break;
  }
  return false;
}

// The separator is read from the locale once and cached in statics, and only its first character
// is used. Numbers are grouped by three with no decimals; if formatting fails, the plain digits
// are copied instead. out holds 20 characters.
void formatNumber(unsigned value, char* out) {
  static char thousands[100];
  static bool read = false;
  if (!read) {
    read = true;
    if (!GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, thousands, sizeof thousands))
      thousands[0] = 0;
  }
  char plain[20];
  wsprintfA(plain, "%d", static_cast<int>(value));
  char separator[2] = {thousands[0], 0};
  char decimal[2] = ".";
  NUMBERFMTA fmt = {};
  fmt.NumDigits = 0;
  fmt.LeadingZero = 0;
  fmt.Grouping = 3;
  fmt.lpDecimalSep = decimal;
  fmt.lpThousandSep = separator;
  fmt.NegativeOrder = 0;
  if (!GetNumberFormatA(LOCALE_USER_DEFAULT, 0, plain, &fmt, out, 20)) copyString(out, plain, 20);
}

INT_PTR CALLBACK licenseDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  applyDialogLocalization(dialog, message, wParam, lParam, "LICENSEDLG");
  switch (message) {
    case WM_INITDIALOG:
      if (g_win32.moduleBitmap)
        SendDlgItemMessageA(dialog, 102, STM_SETIMAGE, IMAGE_BITMAP,
                            reinterpret_cast<LPARAM>(g_win32.moduleBitmap));
      if (g_win32.moduleIcon)
        SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(g_win32.moduleIcon));
      // This raises the control's text limit to 0x10000 characters so that a long license fits.
      SendDlgItemMessageA(dialog, 101, EM_EXLIMITTEXT, 0, 0x10000);
      SendDlgItemMessageA(dialog, 101, EM_SETBKGNDCOLOR, 0, GetSysColor(COLOR_BTNFACE));
      // The license phase may set licenseText. Without it, the dialog ends at once with 1, the
      // same result as OK.
      runPhase(dialog, PhaseLicense);
      if (g_state.licenseText) {
        // showHtmlText works on its own copy, so the script text can be released right after.
        showHtmlText(GetDlgItem(dialog, 101), g_state.licenseText);
        releaseScriptText(&g_state.licenseText);
      } else {
        EndDialog(dialog, 1);
      }
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      break;
  }
  return FALSE;
}
