// Message table loading, texts through the table, the per-dialog translation
// and scaling, and the control libraries the dialogs need.
#include "ui/win32/front_end.h"

#include <commctrl.h>

#include <cstring>

#include "ui/message_table.h"

namespace {

// Both rich edit libraries are loaded by loadUiControls and stay loaded so that the dialogs can
// create rich edit controls. A library that fails to load leaves a null handle, which
// releaseUiControls skips.
HMODULE g_richEdit1 = nullptr;
HMODULE g_richEdit2 = nullptr;

// resourceText hands out these slots in turn, so a returned text stays valid until eight later
// calls come back to its slot. Each text is cut to 255 characters plus its terminator.
constexpr int kRingSlots = 8;
constexpr int kRingChars = 256;
char g_textRing[kRingSlots][kRingChars];
int g_textRingNext = 0;

constexpr int kMaxChildren = 512;
constexpr DWORD kLayoutRtl = 0x400000;  // WS_EX_LAYOUTRTL

}  // namespace

HINSTANCE moduleInstance() { return GetModuleHandleA(nullptr); }

void loadMessageTable(const char* modulePath) {
  loadMessageTableFile(modulePath);
  // A module built with a dialog named "RTL" is mirrored with or without a
  // table.
  bool forced = FindResourceA(moduleInstance(), "RTL", RT_DIALOG) != nullptr;
  decideLayoutDirection(forced);
}

const char* resourceText(int id) {
  char* text = g_textRing[g_textRingNext];
  g_textRingNext = (g_textRingNext + 1) % kRingSlots;
  // A missing string resource leaves an empty text, which is still passed through the table lookup
  // in place.
  if (LoadStringA(moduleInstance(), static_cast<UINT>(id), text, kRingChars) <= 0) text[0] = 0;
  lookupMessage(text, text, kRingChars, nullptr, 's');
  return text;
}

void applyDialogLocalization(HWND dialog, UINT message, WPARAM, LPARAM, const char* dialogName) {
  // WM_SETFONT reaches the dialog before WM_INITDIALOG, so the mirrored style is already set when
  // the children are placed below.
  if (message == WM_SETFONT) {
    if (g_messageTable.rightToLeft) {
      LONG_PTR ex = GetWindowLongPtrA(dialog, GWL_EXSTYLE);
      SetWindowLongPtrA(dialog, GWL_EXSTYLE, ex | kLayoutRtl);
    }
    return;
  }
  if (message != WM_INITDIALOG) return;

  int x, y;
  dialogScale(dialogName, &x, &y);
  // A scale of 100 by 100 leaves the window and its children as they are. For example, with x at
  // 150 a 400-pixel client area grows to 600 while the frame keeps its size.
  bool scaled = !(x == 100 && y == 100);

  RECT win, client;
  GetWindowRect(dialog, &win);
  GetClientRect(dialog, &client);
  // These are the frame and caption sizes: window size minus client size. They stay unscaled so
  // that only the client area grows.
  int extraWidth = win.right - win.left + 1 - client.right;
  int extraHeight = win.bottom - win.top + 1 - client.bottom;
  if (scaled)
    SetWindowPos(dialog, nullptr, 0, 0, client.right * x / 100 + extraWidth,
                 client.bottom * y / 100 + extraHeight,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOOWNERZORDER);

  char text[1024];
  GetWindowTextA(dialog, text, sizeof text);
  lookupMessage(text, text, sizeof text, dialogName, '$');
  SetWindowTextA(dialog, text);

  // After removing one dialog frame, extraHeight is the distance from the window's top to its
  // client area. The left offset is taken as half the horizontal extra.
  extraHeight -= GetSystemMetrics(SM_CYDLGFRAME);

  bool mirrored = (GetWindowLongPtrA(dialog, GWL_EXSTYLE) & kLayoutRtl) != 0;
  HWND first = GetWindow(dialog, GW_CHILD);
  HWND child = first;
  // Children are walked in sibling order, at most kMaxChildren of them. The walk stops if the
  // chain loops back to the first child.
  for (int i = 0; child && i < kMaxChildren; ++i) {
    if (GetWindowTextA(child, text, sizeof text) > 0) {
      lookupMessage(text, text, sizeof text, dialogName, '$');
      SetWindowTextA(child, text);
    }
    if (scaled) {
      RECT r;
      GetWindowRect(child, &r);
      int left = r.left - win.left - extraWidth / 2;
      int top = r.top - win.top - extraHeight;
      if (mirrored) {
        // A mirrored dialog places its children from the right edge; the
        // screen offset from the left would push them out of the window.
        RECT c = r;
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&c), 2);
        left = c.left;
      }
      // Position and size use the same factors. For example, with x at 150 a child at left 20
      // becomes 30, and a width of 100 (101 with the inclusive pixel) becomes 151.
      SetWindowPos(child, nullptr, left * x / 100, top * y / 100, (r.right - r.left + 1) * x / 100,
                   (r.bottom - r.top + 1) * y / 100, SWP_NOZORDER | SWP_NOOWNERZORDER);
    }
    child = GetWindow(child, GW_HWNDNEXT);
    if (child == first) break;
  }
}

void loadUiControls() {
  g_richEdit1 = LoadLibraryA("riched32.dll");
  g_richEdit2 = LoadLibraryA("riched20.dll");
  InitCommonControls();
  // InitCommonControlsEx is looked up at run time, so a comctl32 without it is simply skipped. The
  // extra library reference is freed after the call.
  HMODULE comctl = LoadLibraryA("COMCTL32.DLL");
  if (comctl) {
    using InitEx = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    auto initEx = reinterpret_cast<InitEx>(
        reinterpret_cast<void*>(GetProcAddress(comctl, "InitCommonControlsEx")));
    if (initEx) {
      INITCOMMONCONTROLSEX icc = {sizeof icc, 0x7FF};
      initEx(&icc);
    }
    FreeLibrary(comctl);
  }
}

void releaseUiControls() {
  if (g_richEdit1) FreeLibrary(g_richEdit1);
  if (g_richEdit2) FreeLibrary(g_richEdit2);
  g_richEdit1 = g_richEdit2 = nullptr;
}
