// One run of the module: prepare the process, run the start dialog (which
// does the installation), then release everything and end with the exit
// code.
#include "ui/win32/front_end.h"
#include "util/strings.h"

#include <cstdlib>

#include "crypt/key_derivation.h"
#include "run/command_line.h"
#include "run/exit_state.h"
#include "run/run_state.h"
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

}  // namespace

void runModule() {
  fillLeadByteTable();
  setUserInterface(&g_win32Ui);
  setMessageLookup(resourceText);

  const char* commandLine = GetCommandLineA();
  if (commandLine) {
    parseCommandLine(commandLine);
    // Started programs learn the switches, not the password.
    static char published[32768];
    maskCommandLinePassword(commandLine, published, sizeof published);
    SetEnvironmentVariableA("sfxcmd", published);
  }
  DWORD n = GetModuleFileNameA(nullptr, g_state.modulePath, sizeof g_state.modulePath);
  if (n >= sizeof g_state.modulePath) n = 0;
  g_state.modulePath[n] = 0;
  SetEnvironmentVariableA("sfxname", g_state.modulePath);

  HINSTANCE instance = moduleInstance();
  g_state.moduleIcon = LoadIconA(instance, MAKEINTRESOURCEA(100));
  g_state.moduleBitmap = LoadBitmapA(instance, MAKEINTRESOURCEA(101));
  loadUiControls();
  loadMessageTable(g_state.modulePath);

  DialogBoxParamA(instance, "STARTDLG", nullptr, startDialogProc, 0);

  g_state.dialog = nullptr;
  releaseUiControls();
  SecureZeroMemory(g_state.enteredPassword, sizeof g_state.enteredPassword);
  SecureZeroMemory(g_options.password, sizeof g_options.password);
  wipeKeyCache();  // it holds copies of the passwords and their keys
  if (g_state.commentLength > 0) std::free(g_state.commentText);
  g_state.commentText = nullptr;
  if (g_state.moduleIcon) DestroyIcon(static_cast<HICON>(g_state.moduleIcon));
  if (g_state.moduleBitmap) DeleteObject(static_cast<HBITMAP>(g_state.moduleBitmap));
  if (g_exit.code == 0 && g_state.cancelState != 0) setExitCode(ExitUserBreak);
  g_state.cancelState = 2;
  if (g_state.elevatedChild) waitForProcess(static_cast<HANDLE>(g_state.elevatedChild));
  ExitProcess(static_cast<UINT>(g_exit.code));
}
