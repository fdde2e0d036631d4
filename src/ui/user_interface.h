// The user seam: the only way the engine reaches the person at the screen.
// Three implementations stand behind it: the Win32 dialogs (ui/win32), the
// console front end (ui/console) and a scripted one for tests
// (ui/scripted_ui.h). The engine calls the portable operations declared in
// ui/pane.h and ui/prompts.h; those call the installed UserInterface.
#pragma once
#include <cstddef>
#include <cstdint>

class UserInterface {
 public:
  virtual ~UserInterface() = default;

  // One line of the text pane; highlight marks an error line.
  virtual void paneLine(bool highlight, const char* text) = 0;
  // Progress bar position, 0..100.
  virtual void progress(int percent) = 0;
  // Dispatches at most one pending window message (may set cancelState).
  virtual void pumpOneMessage() = 0;
  // Milliseconds since some fixed start (GetTickCount on Windows).
  virtual uint32_t tickCount() = 0;

  // Password prompt (mode 1: a file's, mode 2: the archive's headers).
  // Returns false when the user cancelled; out holds what was typed.
  virtual bool promptPassword(int mode, const char* name, char* out, size_t outSize) = 0;
  // Next-volume prompt; path is in and out (1024 chars). 1 = OK, 0 = Cancel.
  virtual int promptNextVolume(char* path, size_t pathSize) = 0;
  // Replace prompt for an existing file. Returns one of
  //  'Y' replace, 'A' yes to all, 'N' skip, 'L' no to all, 'R' rename
  //  (name then holds the new name), 'C' cancel, or 0 when the user
  //  backed out of the rename (the question is asked again).
  virtual char promptReplace(char* name, size_t nameSize, uint32_t newSize,
                             uint32_t newDosTime) = 0;
  // Write failure: true for Retry, false for Cancel. text is formatted.
  virtual bool promptRetryWrite(const char* text) = 0;
  // After a fatal error: keep showing what happened until the user closes.
  virtual void waitForCloseAfterFatal() = 0;
};

// The installed front end (never null: a silent default that answers Cancel
// to prompts and ignores lines is installed at start).
UserInterface& userInterface();
void setUserInterface(UserInterface* ui);
