// One run of the module under Windows: the installation flow's start, the
// start dialog (which presents the flow's open and install stages), the
// flow's finish, then the front end's own handles and the end of the
// process with the exit code.
#include "ui/win32/front_end.h"
#include "util/strings.h"

#include "run/install_flow.h"
#include "run/run_log.h"
#include "run/run_state.h"
#include "script/elevation.h"
#include "ui/messages.h"

namespace {

Win32UserInterface g_win32Ui;

// Drops messages while the elevated copy runs so our queue never fills.
void waitForProcess(HANDLE process) {
  while (WaitForSingleObject(process, 10) == WAIT_TIMEOUT) {
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
  }
}

void setEnvironment(const char* name, const char* value) { SetEnvironmentVariableA(name, value); }

}  // namespace

Win32Run g_win32;

void runModule() {
  setUserInterface(&g_win32Ui);
  setMessageLookup(resourceText);

  char modulePath[kPathChars];
  DWORD n = GetModuleFileNameA(nullptr, modulePath, sizeof modulePath);
  if (n >= sizeof modulePath) n = 0;
  modulePath[n] = 0;
  startInstallFlow(GetCommandLineA(), modulePath, setEnvironment);
  // The elevated copy's values come through the hand-over block.
  receiveElevatedValues();
  startRunLog();

  HINSTANCE instance = moduleInstance();
  g_win32.moduleIcon = LoadIconA(instance, MAKEINTRESOURCEA(100));
  g_win32.moduleBitmap = LoadBitmapA(instance, MAKEINTRESOURCEA(101));
  loadUiControls();
  loadMessageTable(g_state.modulePath);

  {
    // The text views of the start and license dialogs; their windows end
    // with the dialogs, OLE with the views.
    HtmlView startView, licenseView;
    g_win32.startView = &startView;
    g_win32.licenseView = &licenseView;
    DialogBoxParamA(instance, "STARTDLG", nullptr, startDialogProc, 0);
    g_win32.startView = nullptr;
    g_win32.licenseView = nullptr;
  }

  g_win32.dialog = nullptr;
  releaseUiControls();
  int code = finishInstallFlow();
  if (g_win32.moduleIcon) DestroyIcon(g_win32.moduleIcon);
  if (g_win32.moduleBitmap) DeleteObject(g_win32.moduleBitmap);
  if (g_state.elevatedChild) waitForProcess(static_cast<HANDLE>(g_state.elevatedChild));
  // After the elevated copy's lines: the exit code is the log's last line.
  logExitCode(code);
  ExitProcess(static_cast<UINT>(code));
}
