// The HTML view over the module's own dialog templates (the start dialog's
// pane and the license dialog's text), shown in this process the way the
// module shows it, with pictures of what the user sees: the browser while it
// is up, and the plain-text fallback when it cannot load the document.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "e2e/e2e_files_win32.h"
#include "e2e/gui_driver.h"
#include "ui/html_text.h"
#include "ui/win32/html_view.h"

namespace {

std::string modulePath() { return e2e::windowsPath(VYLSFX_PATH); }

std::string screenshotPath(const std::string& name) {
  std::string module = modulePath();
  std::string dir = module.substr(0, module.find_last_of('\\')) + "\\screenshots";
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir + "\\" + name + ".png";
}

INT_PTR CALLBACK idleDialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

void pump(int rounds) {
  MSG msg;
  for (int i = 0; i < rounds; ++i) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    Sleep(10);
  }
}

// Looked at from inside the view's wait for its document.
struct During {
  HWND dialog = nullptr;
  HWND control = nullptr;
  HtmlView* view = nullptr;
  std::string picture;
  bool viewSeen = false;
  bool viewOverControl = false;
};
During g_during;

void CALLBACK lookAtView(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  During& d = g_during;
  if (!d.view->window) return;
  d.viewSeen = true;
  RECT control, view;
  GetWindowRect(d.control, &control);
  GetWindowRect(d.view->window, &view);
  d.viewOverControl = !IsWindowVisible(d.control) && view.left == control.left + 1 && view.top == control.top &&
                      view.right == control.right - 1 && view.bottom == control.bottom;
  // The view is shown once its document is in; to see the browser without
  // one, show it now.
  ShowWindow(d.view->window, SW_SHOW);
  pump(30);
  gui::screenshot(d.dialog, screenshotPath(d.picture));
  // Enough seen: the wait need not run to its end.
  closeHtmlView(d.view);
}

const char kIntroduction[] =
    " <ul><li>Press <b>Install</b> button to start extraction.</li><br><br> <li>Use <b>Browse</b> button "
    "to select the destination folder from the folders tree.</lI></ul>";
const char kLicense[] =
    "LICENSE\r\n\r\n1. You may use this software <as you like> & share it.\r\n\r\n2.  No  warranty.";

TEST(HtmlViewGui, OverThePaneAndTheLicenseText) {
  // Without a window manager Wine draws the frames itself, captions too.
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\X11 Driver", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      nullptr) == ERROR_SUCCESS) {
    RegSetValueExA(key, "Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>("N"), 2);
    RegCloseKey(key);
  }
  HMODULE module = LoadLibraryExA(modulePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(module);
  struct {
    const char* dialog;
    int control;
    const char* text;
    const char* picture;
  } cases[] = {
      {"STARTDLG", 103, kIntroduction, "html_view_start"},
      {"LICENSEDLG", 101, kLicense, "html_view_license"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialog);
    HWND dialog = CreateDialogParamA(module, c.dialog, nullptr, idleDialogProc, 0);
    ASSERT_TRUE(dialog);
    HWND control = GetDlgItem(dialog, c.control);
    ASSERT_TRUE(control);
    ShowWindow(dialog, SW_SHOW);
    pump(20);

    HtmlView view;
    g_during = During();
    g_during.dialog = dialog;
    g_during.control = control;
    g_during.view = &view;
    g_during.picture = std::string(c.picture) + "_browser";
    UINT_PTR timer = SetTimer(nullptr, 0, 1500, lookAtView);
    DWORD start = GetTickCount();
    showHtmlText(&view, GetModuleHandleA(nullptr), control, c.text);
    DWORD took = GetTickCount() - start;
    pump(20);

    if (view.loaded) {
      // A system whose browser shows the document.
      EXPECT_TRUE(view.window);
      gui::screenshot(dialog, screenshotPath(std::string(c.picture) + "_browser"));
    } else {
      // The browser was placed over the control and closed while it waited,
      // or there is no browser and the plain text is there at once.
      if (g_during.viewSeen) EXPECT_TRUE(g_during.viewOverControl);
      else EXPECT_LT(took, 1500u);
      EXPECT_EQ(view.window, nullptr);
      EXPECT_TRUE(IsWindowVisible(control));
      char* plain = paneFallbackText(c.text);
      ASSERT_TRUE(plain);
      EXPECT_EQ(gui::controlText(dialog, c.control), plain);
      std::free(plain);
      gui::screenshot(dialog, screenshotPath(std::string(c.picture) + "_fallback"));
    }
    KillTimer(nullptr, timer);
    DestroyWindow(dialog);
    pump(5);
  }
  FreeLibrary(module);
}

}  // namespace
