// A small driver for real dialogs: start a program, wait for its windows by
// caption or class, read and set control texts, press buttons, dismiss
// message boxes and save pictures of windows. It works from outside the
// program, through the window manager, the way a person's clicks arrive.
#pragma once
#include <windows.h>

#include <string>

namespace gui {

struct Process {
  HANDLE handle = nullptr;
  DWORD id = 0;
};

// Starts commandLine (a full command line, program first) in folder (or the
// current one). False when it cannot be started.
bool start(const std::string& commandLine, const std::string& folder, Process* out);
// Exit code, or -1 when the process is still running after timeoutMs (it is
// then left running; see kill).
int waitExit(Process& p, DWORD timeoutMs);
void kill(Process& p);

// A visible top-level window of the process whose caption and/or class
// match (null matches anything), within timeoutMs; null when none appears.
HWND waitWindow(const Process& p, const char* caption, const char* cls, DWORD timeoutMs);
// Waits until the window is gone (or timeoutMs passed); true when gone.
bool waitGone(HWND window, DWORD timeoutMs);

std::string text(HWND window);
std::string controlText(HWND dialog, int id);
void setControlText(HWND dialog, int id, const std::string& value);
bool controlEnabled(HWND dialog, int id);
RECT windowRect(HWND window);
bool hasExStyle(HWND window, LONG_PTR bits);
// Waits until the control's text equals value; true when it does.
bool waitControlText(HWND dialog, int id, const std::string& value, DWORD timeoutMs);

// Clicks a button the way the dialog manager reports a click.
void press(HWND dialog, int id);
// The text of a message box (its static control).
std::string messageBoxText(HWND box);

// Saves what the window shows as a PNG file. False when it could not.
bool screenshot(HWND window, const std::string& pngPath);

}  // namespace gui
