// The text pane, the progress bar, the message pump and the fatal wait: how
// the engine's lines and progress reach the start dialog while it works.
#include "ui/win32/front_end.h"

#include <commctrl.h>
#include <richedit.h>

#include <cstdlib>
#include <cstring>

#include "run/run_state.h"
#include "ui/html_text.h"
#include "ui/messages.h"

namespace {

HWND startDialog() { return g_win32.dialog; }

constexpr COLORREF kErrorColour = RGB(160, 0, 0);

}  // namespace

// The text is shown as plain text in control. Text without a closing tag is first turned into
// markup, then the markup is reduced to plain text. The copy is allocated with htmlBufferSize room
// so textToHtml can grow it in place. If either allocation fails, the control is shown but its
// text is left unchanged.
void showHtmlText(HWND control, const char* text) {
  if (!control || !text) return;
  ShowWindow(control, SW_SHOW);
  size_t length = std::strlen(text);
  char* copy = static_cast<char*>(std::malloc(htmlBufferSize(length)));
  if (!copy) return;
  std::memcpy(copy, text, length + 1);
  if (!hasClosingTag(copy)) textToHtml(copy);
  char* plain = htmlToPlainText(copy);
  std::free(copy);
  if (!plain) return;
  SetWindowTextA(control, plain);
  std::free(plain);
}

void Win32UserInterface::paneLine(bool highlight, const char* text) {
  HWND dialog = startDialog();
  if (!dialog) return;
  HWND pane = GetDlgItem(dialog, kIdPane);
  if (!pane) return;
  // While paneHasMessages is unset, each line first shows the pane and clears whatever text it
  // holds.
  if (!g_state.paneHasMessages) {
    ShowWindow(pane, SW_SHOW);
    SendMessageA(pane, EM_SETSEL, 0, -1);
    SendMessageA(pane, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
  }
  // A position beyond any text puts the caret at the end, so each line is appended.
  SendMessageA(pane, EM_SETSEL, 100000000, 100000000);
  // The format starts from the pane's default. The mask applies only bold, plus colour for a
  // highlighted line, to the insertion point.
  CHARFORMATA format = {};
  format.cbSize = sizeof format;
  SendMessageA(pane, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
  format.dwMask = CFM_BOLD;
  if (highlight) {
    format.dwEffects &= ~CFE_AUTOCOLOR;
    format.dwEffects |= CFE_BOLD;
    format.crTextColor = kErrorColour;
    format.dwMask = CFM_BOLD | CFM_COLOR;
  }
  SendMessageA(pane, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  SendMessageA(pane, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
  SendMessageA(pane, EM_SETSEL, 100000000, 100000000);
  // Colour and weight are reset before the line break, so the next line starts plain.
  if (highlight) {
    format.dwEffects |= CFE_AUTOCOLOR;
    format.dwEffects &= ~CFE_BOLD;
    SendMessageA(pane, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  }
  SendMessageA(pane, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("\r\n"));
}

void Win32UserInterface::progress(int percent) {
  HWND dialog = startDialog();
  if (dialog) SendDlgItemMessageA(dialog, kIdProgress, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
}

void Win32UserInterface::pumpOneMessage() {
  MSG msg;
  // Peeking first lets the call return at once on an empty queue. A WM_QUIT is removed from the
  // queue but not dispatched.
  if (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
    if (GetMessageA(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
}

uint32_t Win32UserInterface::tickCount() { return GetTickCount(); }

bool Win32UserInterface::promptRetryWrite(const char* text) {
  // The message box may overwrite the last error. It is restored so the caller can still read its
  // own error after the prompt.
  DWORD saved = GetLastError();
  int answer = MessageBoxA(startDialog(), text, loadText(MsgError), MB_RETRYCANCEL | MB_ICONWARNING);
  SetLastError(saved);
  return answer == IDRETRY;
}

void Win32UserInterface::waitForCloseAfterFatal() {
  HWND dialog = startDialog();
  if (!dialog) return;
  SetDlgItemTextA(dialog, kIdInstall, loadText(MsgClose));
  ShowWindow(dialog, SW_SHOWNORMAL);
  // Nothing to read: close at once.
  if (g_state.commentLength == 0 && !g_state.paneHasMessages)
    SendMessageA(dialog, WM_COMMAND, kIdInstall, 0);
  // This returns only once cancelState equals 2.
  while (g_state.cancelState != 2) {
    MSG msg;
    // Sleep in the queue instead of spinning while the user reads.
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) WaitMessage();
    pumpOneMessage();
  }
}
