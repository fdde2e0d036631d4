// The Win32 front end of the module: the start dialog, the prompts, the text
// pane and the localization of every dialog. Everything runs on the one
// thread; long work keeps the windows alive by pumping one message at a time.
#pragma once
#include <windows.h>

#include <cstddef>

#include "ui/user_interface.h"

// Control identifiers of the start dialog.
constexpr int kIdInstall = 1;
constexpr int kIdCancel = 2;
constexpr int kIdDestination = 101;
constexpr int kIdBrowse = 102;
constexpr int kIdPane = 103;
constexpr int kIdProgress = 104;
constexpr int kIdPicture = 105;

HINSTANCE moduleInstance();

// What the Win32 front end owns for the time of a run; the portable run
// records (run/run_state.h) hold no window or icon.
struct Win32Run {
  HWND dialog;         // the start dialog while it exists; owner of the prompts
  HWND errorBoxOwner;  // the start dialog, kept after it ends
  HICON moduleIcon;    // icon 100, or null
  HBITMAP moduleBitmap;  // bitmap 101, or null
};
extern Win32Run g_win32;

// The start of a run and the end of it; never returns.
[[noreturn]] void runModule();

// --- localization, libraries -------------------------------------------
// Reads the module's message table and decides the layout direction.
void loadMessageTable(const char* modulePath);
// The string-table text of id through the message table (eight rotating
// 256-character buffers). Installed as the engine's text lookup.
const char* resourceText(int id);
// First call of every dialog procedure: right-to-left layout on WM_SETFONT;
// scaling and translated texts on WM_INITDIALOG.
void applyDialogLocalization(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam,
                             const char* dialogName);
void loadUiControls();
void releaseUiControls();

// --- start dialog ---------------------------------------------------------
INT_PTR CALLBACK startDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK licenseDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
bool browseForFolder(HWND owner, const char* title, char* result);
void enableAutoComplete(HWND comboBox);
void enableControl(HWND dialog, int id, bool enable);

// Creates, enters and probes the destination; false when the dialog must end
// (the folder is not usable, or an elevated copy took over).
bool prepareDestination(HWND dialog, const char* folder);

// --- text views -----------------------------------------------------------
// Shows a script text over a pane control. Without the browser view the
// control itself shows the text rendered as plain text.
void showHtmlText(HWND control, const char* text);

// --- prompts ----------------------------------------------------------------
bool chooseFile(HWND owner, const char* title, char* fileName, bool save, const char* filterName);
void formatNumber(unsigned value, char* out);

// The front end behind the user seam.
class Win32UserInterface final : public UserInterface {
 public:
  void paneLine(bool highlight, const char* text) override;
  void progress(int percent) override;
  void pumpOneMessage() override;
  uint32_t tickCount() override;
  bool promptPassword(int mode, const char* name, char* out, size_t outSize) override;
  int promptNextVolume(char* path, size_t pathSize) override;
  char promptReplace(char* name, size_t nameSize, uint32_t newSize, uint32_t newDosTime) override;
  bool promptRetryWrite(const char* text) override;
  void waitForCloseAfterFatal() override;
};
