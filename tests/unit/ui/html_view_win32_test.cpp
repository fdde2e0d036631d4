/*
 * Tests the Windows HTML view: the BrowserSite COM object that hosts the browser control, and
 * showHtmlText, which places a browser window over a read-only edit control and falls back to
 * plain text in that control when no document loads within kDocumentWaitMs. A timer callback,
 * observe, inspects the view in the middle of showHtmlText's wait through the global g_observed,
 * which show() fills before each call. browserAvailable decides which branch a test can run on the
 * machine at hand.
 */
#include "ui/win32/html_view.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ui/html_text.h"

namespace {

// An object that only counts its references, to stand for the browser.
struct CountedObject : IUnknown {
  // Starts at 1 for the test's own hold; Release never deletes, since the object lives on the
  // stack.
  LONG refs = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
};

// A visible top-level STATIC window serves as the host and as the parent of the control.
HWND makeTopWindow() {
  return CreateWindowExA(0, "STATIC", "html view test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 480, 360,
                         nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
}

// A child read-only multiline edit at (20,30), 400x200, plays the dialog control the view covers.
HWND makeControl(HWND parent) {
  return CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", "", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY, 20, 30,
                         400, 200, parent, nullptr, GetModuleHandleA(nullptr), nullptr);
}

// Text beyond the 4096-byte buffer is cut by GetWindowTextA.
std::string windowText(HWND window) {
  char buffer[4096];
  GetWindowTextA(window, buffer, sizeof buffer);
  return buffer;
}

// Probes whether a "Shell.Explorer" object can be created. Any successful OleInitialize, including
// S_FALSE when OLE was already up, is balanced by OleUninitialize.
bool browserAvailable() {
  bool started = SUCCEEDED(OleInitialize(nullptr));
  CLSID cls;
  IUnknown* object = nullptr;
  bool available = SUCCEEDED(CLSIDFromString(const_cast<LPOLESTR>(L"Shell.Explorer"), &cls)) &&
                   SUCCEEDED(CoCreateInstance(cls, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                              IID_IUnknown, reinterpret_cast<void**>(&object))) &&
                   object;
  // Only whether creation succeeded matters, so the object is released at once.
  if (object) object->Release();
  if (started) OleUninitialize();
  return available;
}

// A new site starts at refCount 1. Through each of its four interface pointers, every known IID
// yields its pointer (IUnknown maps to the client site) with one added reference; every other IID
// gives E_NOINTERFACE, and a null out pointer gives E_POINTER.
TEST(BrowserSite, AnswersExactlyItsFourInterfaces) {
  BrowserSite* site = createBrowserSite();
  ASSERT_TRUE(site);
  EXPECT_EQ(site->refCount, 1);
  IUnknown* faces[] = {clientSiteOf(site), inPlaceSiteOf(site), inPlaceFrameOf(site), dispatchOf(site)};
  struct {
    const IID* iid;
    void* answer;
  } known[] = {
      {&IID_IUnknown, clientSiteOf(site)},        {&IID_IOleClientSite, clientSiteOf(site)},
      {&IID_IOleInPlaceSite, inPlaceSiteOf(site)}, {&IID_IOleInPlaceFrame, inPlaceFrameOf(site)},
      {&IID_IDispatch, dispatchOf(site)},
  };
  const IID* unknown[] = {&IID_IOleWindow, &IID_IOleInPlaceUIWindow, &IID_IOleContainer, &IID_IServiceProvider,
                          &IID_IOleObject};
  // Through every interface, so each finds the same object.
  for (IUnknown* face : faces) {
    for (const auto& k : known) {
      void* out = nullptr;
      EXPECT_EQ(face->QueryInterface(*k.iid, &out), S_OK);
      EXPECT_EQ(out, k.answer);
      EXPECT_EQ(site->refCount, 2);
      EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 1u);
    }
    for (const IID* iid : unknown) {
      // Preset to a non-null value, so the test sees that a refusal writes nullptr.
      void* out = reinterpret_cast<void*>(1);
      EXPECT_EQ(face->QueryInterface(*iid, &out), E_NOINTERFACE);
      EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(face->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(face->AddRef(), 2u);
    EXPECT_EQ(face->Release(), 1u);
  }

  // The last reference frees the site and lets go of the browser it holds.
  CountedObject browser;
  site->browserObject = &browser;
  browser.AddRef();
  EXPECT_EQ(dispatchOf(site)->Release(), 0u);
  EXPECT_EQ(browser.refs, 1);
}

// The expected results differ from call to call, so a method placed in the wrong vtable slot
// returns the wrong code here.
TEST(BrowserSite, MethodsInSlotOrder) {
  HWND host = makeTopWindow();
  ASSERT_TRUE(host);
  BrowserSite* site = createBrowserSite();
  ASSERT_TRUE(site);
  IOleClientSite* client = clientSiteOf(site);
  IOleInPlaceSite* inPlace = inPlaceSiteOf(site);
  IOleInPlaceFrame* frame = inPlaceFrameOf(site);
  IDispatch* dispatch = dispatchOf(site);

  // Called through the system's own interface declarations: a method in the
  // wrong slot answers with another method's result.
  IMoniker* moniker = nullptr;
  IOleContainer* container = nullptr;
  RECT rect = {};
  SIZE size = {};
  BORDERWIDTHS border = {};
  OLEMENUGROUPWIDTHS widths = {};
  MSG msg = {};
  struct {
    const char* name;
    HRESULT got, expected;
  } calls[] = {
      {"SaveObject", client->SaveObject(), E_NOTIMPL},
      {"GetMoniker", client->GetMoniker(0, 0, &moniker), E_NOTIMPL},
      {"GetContainer", client->GetContainer(&container), E_NOINTERFACE},
      {"ShowObject", client->ShowObject(), S_OK},
      {"OnShowWindow", client->OnShowWindow(TRUE), S_OK},
      {"RequestNewObjectLayout", client->RequestNewObjectLayout(), E_NOTIMPL},
      {"ContextSensitiveHelp", inPlace->ContextSensitiveHelp(TRUE), E_NOTIMPL},
      {"CanInPlaceActivate", inPlace->CanInPlaceActivate(), S_OK},
      {"OnInPlaceActivate", inPlace->OnInPlaceActivate(), S_OK},
      {"OnUIActivate", inPlace->OnUIActivate(), S_OK},
      {"Scroll", inPlace->Scroll(size), E_NOTIMPL},
      {"OnUIDeactivate", inPlace->OnUIDeactivate(FALSE), E_NOTIMPL},
      {"OnInPlaceDeactivate", inPlace->OnInPlaceDeactivate(), S_OK},
      {"DiscardUndoState", inPlace->DiscardUndoState(), E_NOTIMPL},
      {"DeactivateAndUndo", inPlace->DeactivateAndUndo(), E_NOTIMPL},
      {"OnPosRectChange", inPlace->OnPosRectChange(&rect), S_OK},
      {"frame ContextSensitiveHelp", frame->ContextSensitiveHelp(FALSE), E_NOTIMPL},
      {"GetBorder", frame->GetBorder(&rect), E_NOTIMPL},
      {"RequestBorderSpace", frame->RequestBorderSpace(&border), E_NOTIMPL},
      {"SetBorderSpace", frame->SetBorderSpace(&border), E_NOTIMPL},
      {"SetActiveObject", frame->SetActiveObject(nullptr, nullptr), E_NOTIMPL},
      {"InsertMenus", frame->InsertMenus(nullptr, &widths), E_NOTIMPL},
      {"SetMenu", frame->SetMenu(nullptr, nullptr, nullptr), E_NOTIMPL},
      {"RemoveMenus", frame->RemoveMenus(nullptr), E_NOTIMPL},
      {"SetStatusText", frame->SetStatusText(L"x"), S_OK},
      {"EnableModeless", frame->EnableModeless(TRUE), E_NOTIMPL},
      {"TranslateAccelerator", frame->TranslateAccelerator(&msg, 0), S_OK},
  };
  for (const auto& c : calls) EXPECT_EQ(c.got, c.expected) << c.name;
  EXPECT_EQ(container, nullptr);

  // The window: none until the host is a window.
  HWND window = reinterpret_cast<HWND>(1);
  // With no hostWindow the site answers S_FALSE; once it is set, the frame's GetWindow also
  // returns the host.
  EXPECT_EQ(inPlace->GetWindow(&window), S_FALSE);
  site->hostWindow = host;
  EXPECT_EQ(frame->GetWindow(&window), S_OK);
  EXPECT_EQ(window, host);

  IOleInPlaceFrame* gotFrame = nullptr;
  IOleInPlaceUIWindow* document = reinterpret_cast<IOleInPlaceUIWindow*>(1);
  RECT position, clip;
  OLEINPLACEFRAMEINFO info = {};
  info.cb = sizeof info;
  // Hands out the frame with one added reference (refCount 2, released at once), no document
  // window, position and clip both equal to the host's client area, and frame info naming the host
  // with no accelerators, leaving cb as the caller set it.
  EXPECT_EQ(inPlace->GetWindowContext(&gotFrame, &document, &position, &clip, &info), S_OK);
  EXPECT_EQ(gotFrame, frame);
  EXPECT_EQ(site->refCount, 2);
  gotFrame->Release();
  EXPECT_EQ(document, nullptr);
  RECT hostRect;
  GetClientRect(host, &hostRect);
  EXPECT_EQ(position.left, 0);
  EXPECT_EQ(position.right, hostRect.right);
  EXPECT_EQ(position.bottom, hostRect.bottom);
  EXPECT_TRUE(EqualRect(&position, &clip));
  EXPECT_EQ(info.hwndFrame, host);
  EXPECT_FALSE(info.fMDIApp);
  EXPECT_EQ(info.haccel, nullptr);
  EXPECT_EQ(info.cAccelEntries, 0u);
  EXPECT_EQ(info.cb, sizeof info);

  // Ambient properties: only the download control, which forbids script
  // and the network.
  UINT count = 1;
  // The dispatch part answers only ambient property reads: no type info, no names (id set to
  // DISPID_UNKNOWN), and any DISPID other than kAmbientDownloadControl, such as -5501, is not
  // found.
  EXPECT_EQ(dispatch->GetTypeInfoCount(&count), E_NOTIMPL);
  LPOLESTR name = const_cast<LPOLESTR>(L"anything");
  DISPID id = 7;
  EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
  DISPPARAMS none = {};
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(dispatch->Invoke(kAmbientDownloadControl, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr,
                             nullptr),
            S_OK);
  EXPECT_EQ(V_VT(&result), VT_I4);
  const LONG noScript = 0x80, forcedOffline = 0x10000000;
  // Only these two bits are checked; others may be set as well.
  EXPECT_EQ(V_I4(&result) & (noScript | forcedOffline), noScript | forcedOffline);
  EXPECT_EQ(dispatch->Invoke(-5501, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);

  // The site's last reference: Release returns 0 and the site is gone before the host window is
  // destroyed.
  EXPECT_EQ(client->Release(), 0u);
  DestroyWindow(host);
}

// What the view looked like while it waited for the browser's document.
struct Observed {
  HtmlView* view = nullptr;
  HWND parent = nullptr;
  HWND control = nullptr;
  bool closeIt = false;
  bool seen = false;
  bool overControl = false;
  bool browserSet = false;
  bool controlHidden = false;
  bool resized = false;
  // Counts observe's repeat looks, capped at 100.
  int looks = 0;
};
// Global, because a thread timer callback receives no user pointer.
Observed g_observed;

// The one-shot timer is killed first. The view counts as seen only when the window of
// kHtmlViewClass under the parent is the view's own window and a browser exists. Once seen, it
// checks that the view sits one pixel in from each side of the control with the same top and
// bottom, that the site hosts that window, and that the control is hidden.
void CALLBACK observe(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  Observed& o = g_observed;
  HWND window = FindWindowExA(o.parent, nullptr, kHtmlViewClass, nullptr);
  o.seen = window != nullptr && window == o.view->window && o.view->browser;
  if (!o.seen) {
    // COM may run this timer while the browser is still being made (its
    // calls pump messages): look again until the view waits for its document.
    if (window && ++o.looks < 100) SetTimer(nullptr, 0, 100, observe);
    return;
  }
  RECT control, view;
  GetWindowRect(o.control, &control);
  GetWindowRect(window, &view);
  o.overControl = view.left == control.left + 1 && view.right == control.right - 1 && view.top == control.top &&
                  view.bottom == control.bottom;
  o.browserSet = o.view->site && o.view->browser && o.view->site->browserObject &&
                 o.view->site->hostWindow == window;
  o.controlHidden = !IsWindowVisible(o.control);
  // Resizing the view to 200x100 must reach the site's posRect.
  SetWindowPos(window, nullptr, 0, 0, 200, 100, SWP_NOMOVE | SWP_NOZORDER);
  o.resized = o.view->site && o.view->site->posRect.right == 200 && o.view->site->posRect.bottom == 100;
  // Closing from inside the wait is what ClosedWhileWaiting checks.
  if (o.closeIt) closeHtmlView(o.view);
}

// A double space, markup characters and a blank line, so the fallback's flattening is visible in
// plain_.
const char kText[] = "Welcome  to <setup> & more\r\n\r\nNext";

class HtmlViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = makeTopWindow();
    ASSERT_TRUE(top_);
    control_ = makeControl(top_);
    ASSERT_TRUE(control_);
    // plain_ holds the text the control should show after a fallback; the returned buffer is freed
    // once copied.
    char* plain = paneFallbackText(kText);
    ASSERT_TRUE(plain);
    plain_ = plain;
    std::free(plain);
  }
  // Destroying the top window takes the child control and any leftover view with it.
  void TearDown() override { DestroyWindow(top_); }

  // Shows the text with an observer run 300 ms into the browser's wait;
  // returns the milliseconds the call took.
  DWORD show(HtmlView& view, bool closeDuringWait) {
    // Cleared so results from an earlier show cannot carry over.
    g_observed = Observed();
    g_observed.view = &view;
    g_observed.parent = top_;
    g_observed.control = control_;
    g_observed.closeIt = closeDuringWait;
    // A 300 ms thread timer; it fires only while showHtmlText's wait dispatches messages.
    SetTimer(nullptr, 0, 300, observe);
    DWORD start = GetTickCount();
    showHtmlText(&view, GetModuleHandleA(nullptr), control_, kText);
    // Unsigned subtraction stays correct across a GetTickCount wrap.
    return GetTickCount() - start;
  }

  HWND top_ = nullptr;
  HWND control_ = nullptr;
  std::string plain_;
};

// Without a browser that loads the document the control shows the text.
TEST_F(HtmlViewTest, FallsBackToPlainText) {
  HtmlView view;
  if (browserAvailable()) {
    // The browser is made and placed over the control, then given up on
    // when no document comes in time. This waits the full time, once.
    DWORD took = show(view, false);
    EXPECT_TRUE(g_observed.seen);
    EXPECT_TRUE(g_observed.overControl);
    EXPECT_TRUE(g_observed.browserSet);
    EXPECT_TRUE(g_observed.controlHidden);
    EXPECT_TRUE(g_observed.resized);
    // If this system's browser did load the document, the fallback cannot be checked.
    if (view.loaded) GTEST_SKIP() << "this system's browser loaded the document";
    EXPECT_GE(took, kDocumentWaitMs);
  } else {
    // No browser at all: the text is there at once.
    EXPECT_LT(show(view, false), 2000u);
  }
  // After the fallback the view keeps no window, site or browser, no view window is left under the
  // top window, and the control is visible again with the plain text.
  EXPECT_FALSE(view.loaded);
  EXPECT_EQ(view.window, nullptr);
  EXPECT_EQ(view.site, nullptr);
  EXPECT_EQ(view.browser, nullptr);
  EXPECT_EQ(FindWindowExA(top_, nullptr, kHtmlViewClass, nullptr), nullptr);
  EXPECT_TRUE(IsWindowVisible(control_));
  EXPECT_EQ(windowText(control_), plain_);
  EXPECT_EQ(plain_, "Welcome to <setup> & more\r\nNext");
}

// A view closed while it waits (its dialog went away) stops waiting and
// leaves nothing behind.
TEST_F(HtmlViewTest, ClosedWhileWaiting) {
  if (!browserAvailable()) GTEST_SKIP() << "no browser control here";
  HtmlView view;
  DWORD took = show(view, true);
  ASSERT_TRUE(g_observed.seen);
  // Closing during the wait ends it before kDocumentWaitMs.
  EXPECT_LT(took, kDocumentWaitMs);
  EXPECT_EQ(view.window, nullptr);
  EXPECT_EQ(view.site, nullptr);
  EXPECT_EQ(view.browser, nullptr);
  EXPECT_EQ(windowText(control_), plain_);

  // The view can be shown again and closed by its owner.
  show(view, true);
  // The observer may already have closed this view; closing it again must still leave no view
  // window under the top window.
  closeHtmlView(&view);
  EXPECT_EQ(FindWindowExA(top_, nullptr, kHtmlViewClass, nullptr), nullptr);
}

}  // namespace
