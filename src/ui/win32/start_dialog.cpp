// The start dialog: the module's only main window. It presents the
// installation flow (run/install_flow.h): creation opens the installation
// (script, introduction, license), Install runs it; the dialog only shows,
// asks and ends.
#include "ui/win32/front_end.h"

#include <commctrl.h>
#include <richedit.h>
#include <shlobj.h>

#include <cstdlib>
#include <cstring>

#include "run/exit_state.h"
#include "run/install_flow.h"
#include "run/run_log.h"
#include "run/run_state.h"
#include "ui/messages.h"
#include "util/file_system.h"

namespace {

// Runs the start dialog, the window that shows the installation flow's stages. On creation the
// destination box is filled and openInstallation runs; Install calls runInstallation through
// DialogFront, which lets the flow show text, ask for the license and switch controls. The shared
// g_state and g_options decide whether the run starts by itself, how Cancel acts and whether a
// second Install press only closes. The EndDialog result is 1 for a run that ended or failed to
// open, and 0 for a cancel or an install that never started.
constexpr DWORD kRichEditStyle = 0x50A10844;

const char* richEditClass() { return "RichEdit"; }

// Swaps the template's edit control for a rich edit of the same place so the
// pane can show bold coloured error lines. When no rich edit can be made the
// template's control stays the pane.
void replacePane(HWND dialog) {
  HWND old = GetDlgItem(dialog, kIdPane);
  if (!old) return;
  RECT r;
  GetWindowRect(old, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  // The old control's ID is cleared first so that GetDlgItem(kIdPane) finds only the new pane; it
  // is given back if the rich edit cannot be made.
  SetWindowLongPtrA(old, GWLP_ID, 0);
  HWND pane = CreateWindowExA(0, richEditClass(), "", kRichEditStyle, r.left, r.top,
                              r.right - r.left + 1, r.bottom - r.top + 1, dialog,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(kIdPane)),
                              moduleInstance(), nullptr);
  if (!pane) {
    SetWindowLongPtrA(old, GWLP_ID, kIdPane);
    return;
  }
  // Puts the new pane just after the old control in Z-order, which keeps its place in the tab
  // order.
  SetWindowPos(pane, old, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOOWNERZORDER);
  DestroyWindow(old);
  HFONT font = reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0));
  if (font) SendMessageA(pane, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  SendMessageA(pane, EM_EXLIMITTEXT, 0, 0x400000);
}

void clearPane(HWND dialog) {
  HWND pane = GetDlgItem(dialog, kIdPane);
  // Selecting from 0 to -1 covers all the text, so replacing the selection with "" empties the
  // pane.
  SendMessageA(pane, EM_SETSEL, 0, -1);
  SendMessageA(pane, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
}

void showIntroduction(HWND dialog) {
  char intro[1024];
  size_t n = 0;
  intro[0] = 0;
  for (int id = MsgIntroFirst; id <= MsgIntroLast; ++id) {
    const char* part = loadText(id);
    size_t len = std::strlen(part);
    // Stops at the first part that does not fit, leaving room for its space and terminator. With n
    // = 1000, a 30-byte part needs 1031 bytes, over 1024, so it and any later parts are dropped.
    if (n + 1 + len >= sizeof intro) break;
    intro[n++] = ' ';
    std::memcpy(intro + n, part, len + 1);
    n += len;
  }
  showHtmlText(g_win32.startView, moduleInstance(), GetDlgItem(dialog, kIdPane), intro);
}

// The start dialog as the installation flow sees it.
class DialogFront final : public InstallFront {
 public:
  explicit DialogFront(HWND dialog) : dialog_(dialog) {}

  void* window() override { return dialog_; }
  void showDefaultIntroduction() override { showIntroduction(dialog_); }
  void showIntroText(const char* html) override {
    showHtmlText(g_win32.startView, moduleInstance(), GetDlgItem(dialog_, kIdPane), html);
  }
  bool askLicense() override {
    return DialogBoxParamA(moduleInstance(), "LICENSEDLG", nullptr, licenseDialogProc, 0) != 0;
  }
  void beginInstall() override {
    if (g_state.errorLineCount == 0) clearPane(dialog_);
    SetFocus(GetDlgItem(dialog_, kIdPane));
  }
  bool prepareDestination(const char* folder) override {
    return ::prepareDestination(dialog_, folder);
  }
  // Browse and Destination are only ever disabled here, never enabled again, so they stay locked
  // after a run; only Install follows busy.
  void setBusy(bool busy) override {
    if (busy) {
      enableControl(dialog_, kIdBrowse, false);
      enableControl(dialog_, kIdDestination, false);
    }
    enableControl(dialog_, kIdInstall, !busy);
  }

 private:
  HWND dialog_;
};

void onInitDialog(HWND dialog) {
  g_win32.dialog = dialog;
  g_win32.errorBoxOwner = dialog;
  if (g_win32.moduleIcon)
    SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(g_win32.moduleIcon));
  if (g_win32.moduleBitmap)
    SendDlgItemMessageA(dialog, kIdPicture, STM_SETIMAGE, IMAGE_BITMAP,
                        reinterpret_cast<LPARAM>(g_win32.moduleBitmap));
  replacePane(dialog);

  HWND box = GetDlgItem(dialog, kIdDestination);
  if (g_options.destination[0]) {
    SetWindowTextA(box, g_options.destination);
  } else {
    char current[kPathChars];
    DWORD n = GetCurrentDirectoryA(sizeof current, current);
    // GetCurrentDirectoryA returns 0 on failure and the needed size when the buffer is too small;
    // either case leaves the box empty.
    if (n == 0 || n >= sizeof current) current[0] = 0;
    SetWindowTextA(box, current);
  }
  enableAutoComplete(box);

  DialogFront front(dialog);
  // If opening fails the dialog ends with 1 at once, and the silent-mode start below never
  // happens.
  if (!openInstallation(front)) {
    EndDialog(dialog, 1);
    return;
  }
  if (g_options.silentMode == 2) enableControl(dialog, kIdDestination, false);
  if (g_options.tempMode) {
    enableControl(dialog, kIdBrowse, false);
    enableControl(dialog, kIdDestination, false);
  }
  // Mode 1 sends Install synchronously, so the whole run happens inside WM_INITDIALOG before the
  // dialog is shown. Other nonzero modes post it, so it runs once the dialog is up. Neither runs
  // after a cancel.
  if (g_options.silentMode != 0 && g_state.cancelState == 0) {
    if (g_options.silentMode == 1)
      SendMessageA(dialog, WM_COMMAND, kIdInstall, 0);
    else
      PostMessageA(dialog, WM_COMMAND, kIdInstall, 0);
  }
}

void onInstall(HWND dialog) {
  char folder[kPathChars];
  GetDlgItemTextA(dialog, kIdDestination, folder, sizeof folder);
  // A press after the flow has finished only closes the dialog. With closeOnly set it is also
  // recorded as cancelState 2.
  if (g_state.finished) {
    if (g_state.closeOnly) g_state.cancelState = 2;
    EndDialog(dialog, 1);
    return;
  }
  DialogFront front(dialog);
  switch (runInstallation(front, folder)) {
    case InstallNotStarted:
      EndDialog(dialog, 0);
      return;
    case InstallHadErrors: {
      // The summary depends on the exit code: ExitCreate and ExitCrc each have their own text, and
      // every other code uses the general one.
      int summary = g_exit.code == ExitCreate ? MsgCreateErrorsSummary
                    : g_exit.code == ExitCrc  ? MsgCrcErrorsSummary
                                              : MsgErrorsSummary;
      logPaneLine(true, loadText(summary));
      // Unattended: the run ends here; the log and the exit code tell.
      if (g_options.quiet) {
        EndDialog(dialog, 1);
        return;
      }
      // The dialog stays open with the button now reading Close, so the user can read the error
      // lines in the pane.
      SetDlgItemTextA(dialog, kIdInstall, loadText(MsgClose));
      MessageBoxA(dialog, loadText(summary), loadText(MsgError), MB_ICONEXCLAMATION);
      return;
    }
    case InstallDone:
      EndDialog(dialog, 1);
      return;
  }
}

void onCancel(HWND dialog) {
  // Extracting with error lines: only a cancel request (1) is set and the dialog stays. Extracting
  // without error lines, or not extracting: cancelState becomes 2 and the dialog ends with 0.
  if (g_state.extracting) g_state.cancelState = 1;
  if (!g_state.extracting || g_state.errorLineCount == 0) {
    g_state.cancelState = 2;
    EndDialog(dialog, 0);
  }
}

void onBrowse(HWND dialog) {
  char folder[MAX_PATH];
  if (browseForFolder(dialog, loadText(MsgSelectDestination), folder))
    SetDlgItemTextA(dialog, kIdDestination, folder);
}

}  // namespace

void enableControl(HWND dialog, int id, bool enable) {
  EnableWindow(GetDlgItem(dialog, id), enable ? TRUE : FALSE);
}

INT_PTR CALLBACK startDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // Runs for every message before the switch, including WM_INITDIALOG.
  applyDialogLocalization(dialog, message, wParam, lParam, "STARTDLG");
  switch (message) {
    case WM_INITDIALOG:
      onInitDialog(dialog);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kIdInstall:
          onInstall(dialog);
          return TRUE;
        case kIdCancel:
          onCancel(dialog);
          return TRUE;
        case kIdBrowse:
          onBrowse(dialog);
          return TRUE;
      }
      break;
  }
  // FALSE hands every other message to the default dialog handling.
  return FALSE;
}

bool browseForFolder(HWND owner, const char* title, char* result) {
  IMalloc* allocator = nullptr;
  // The shell allocator is needed to free the item ID list that SHBrowseForFolderA returns.
  if (FAILED(SHGetMalloc(&allocator)) || !allocator) return false;
  char display[MAX_PATH];
  BROWSEINFOA bi = {};
  bi.hwndOwner = owner;
  bi.pszDisplayName = display;
  bi.lpszTitle = title;
  bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  LPITEMIDLIST list = SHBrowseForFolderA(&bi);
  bool ok = false;
  if (list) {
    // false when the user cancels or picks an item with no file-system path; result must hold
    // MAX_PATH characters.
    ok = SHGetPathFromIDListA(list, result) != FALSE;
    allocator->Free(list);
  }
  allocator->Release();
  return ok;
}

void enableAutoComplete(HWND comboBox) {
  // The statics cache the lookup, so GetProcAddress runs once per process; the version check still
  // runs on every call.
  static bool looked = false;
  using AutoComplete = HRESULT(WINAPI*)(HWND, DWORD);
  static AutoComplete autoComplete = nullptr;
  if (ntMajorVersion() < 5) return;
  if (!looked) {
    looked = true;
    // Only when the library is already in the process: loading it just for
    // completion is not worth the start-up time.
    HMODULE shlwapi = GetModuleHandleA("shlwapi.dll");
    if (shlwapi)
      autoComplete = reinterpret_cast<AutoComplete>(
          reinterpret_cast<void*>(GetProcAddress(shlwapi, "SHAutoComplete")));
  }
  if (!autoComplete) return;
  HWND edit = comboBox;
  char cls[16];
  // A class name longer than the 16-byte buffer is truncated and fails the compare, so the child
  // EDIT of a combo box is searched instead.
  if (!GetClassNameA(comboBox, cls, sizeof cls) || lstrcmpiA(cls, "EDIT") != 0)
    edit = FindWindowExA(comboBox, nullptr, "EDIT", nullptr);
  if (edit) autoComplete(edit, 0x10);
}
