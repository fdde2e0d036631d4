// The HTML view and the browser's site. The site's interface tables are
// written out by hand: each table is the interface's methods in slot order,
// every method STDMETHODCALLTYPE (stdcall on i686), and an interface pointer
// is the address of its table pointer inside the site record, so a method
// finds the site by stepping back to the record's start.
#include "ui/win32/html_view.h"

#include <commctrl.h>
#include <oleauto.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "ui/html_text.h"
#include "util/file_system.h"
#include "util/strings.h"

namespace {

// ---------------------------------------------------------------------------
// The site's interface tables

static_assert(std::is_standard_layout<BrowserSite>::value, "interface pointers are found by offset");

// Byte offset of each table pointer inside BrowserSite. The interface pointer handed out is the
// site's address plus this offset, and each table's methods are instantiated with the same offset
// so that they can step back.
enum SiteInterface : size_t {
  kClientSite = offsetof(BrowserSite, clientSiteTable),
  kInPlaceSite = offsetof(BrowserSite, inPlaceSiteTable),
  kInPlaceFrame = offsetof(BrowserSite, inPlaceFrameTable),
  kDispatch = offsetof(BrowserSite, dispatchTable),
};

// Reverses interfaceOf: a call made through the pointer at site + kInPlaceSite reaches
// siteOf<kInPlaceSite>, which subtracts kInPlaceSite and gets site back.
template <size_t Offset>
BrowserSite* siteOf(void* self) {
  return reinterpret_cast<BrowserSite*>(static_cast<char*>(self) - Offset);
}

void* interfaceOf(BrowserSite* site, size_t offset) { return reinterpret_cast<char*>(site) + offset; }

// One count for the whole record, shared by all four interfaces, so a reference taken through any
// of them keeps the same record alive.
ULONG siteAddRef(BrowserSite* site) { return static_cast<ULONG>(InterlockedIncrement(&site->refCount)); }

// At zero the browser reference still held is dropped and the record is freed with heapFree, the
// counterpart of heapAlloc in createBrowserSite. The decremented count is returned.
ULONG siteRelease(BrowserSite* site) {
  LONG count = InterlockedDecrement(&site->refCount);
  if (count == 0) {
    if (site->browserObject) site->browserObject->Release();
    heapFree(site);
  }
  return static_cast<ULONG>(count);
}

// IUnknown resolves to the client-site pointer, so every query for IUnknown gives the same
// address, as COM identity requires. Each successful query adds one reference to the shared count.
HRESULT siteQueryInterface(BrowserSite* site, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  size_t offset;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite)) {
    offset = kClientSite;
  } else if (IsEqualIID(iid, IID_IOleInPlaceSite)) {
    offset = kInPlaceSite;
  } else if (IsEqualIID(iid, IID_IOleInPlaceFrame)) {
    offset = kInPlaceFrame;
  } else if (IsEqualIID(iid, IID_IDispatch)) {
    offset = kDispatch;
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  *out = interfaceOf(site, offset);
  siteAddRef(site);
  return S_OK;
}

// IUnknown of each interface: the same three methods once the site is found.
template <size_t Offset>
HRESULT STDMETHODCALLTYPE queryInterface(void* self, REFIID iid, void** out) {
  return siteQueryInterface(siteOf<Offset>(self), iid, out);
}
template <size_t Offset>
ULONG STDMETHODCALLTYPE addRef(void* self) {
  return siteAddRef(siteOf<Offset>(self));
}
template <size_t Offset>
ULONG STDMETHODCALLTYPE release(void* self) {
  return siteRelease(siteOf<Offset>(self));
}

// IOleWindow, shared by the in-place site and the frame.
template <size_t Offset>
HRESULT STDMETHODCALLTYPE getWindow(void* self, HWND* window) {
  // A host window that no longer exists is answered with S_FALSE, and *window is left untouched.
  BrowserSite* site = siteOf<Offset>(self);
  if (!window) return E_POINTER;
  if (!IsWindow(site->hostWindow)) return S_FALSE;
  *window = site->hostWindow;
  return S_OK;
}

// Stubs for the slots that do nothing. Each notImplemented1/ok1 instantiation takes exactly its
// slot's parameter type, so under stdcall the callee pops the same number of bytes the caller
// pushed.
HRESULT STDMETHODCALLTYPE notImplemented0(void*) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE ok0(void*) { return S_OK; }
template <typename A>
HRESULT STDMETHODCALLTYPE notImplemented1(void*, A) {
  return E_NOTIMPL;
}
template <typename A>
HRESULT STDMETHODCALLTYPE ok1(void*, A) {
  return S_OK;
}

// IOleClientSite
HRESULT STDMETHODCALLTYPE getMoniker(void*, DWORD, DWORD, IMoniker** moniker) {
  if (moniker) *moniker = nullptr;
  return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE getContainer(void*, IOleContainer** container) {
  if (container) *container = nullptr;
  return E_NOINTERFACE;
}

struct ClientSiteTable {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(void*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(void*);
  ULONG(STDMETHODCALLTYPE* Release)(void*);
  HRESULT(STDMETHODCALLTYPE* SaveObject)(void*);
  HRESULT(STDMETHODCALLTYPE* GetMoniker)(void*, DWORD, DWORD, IMoniker**);
  HRESULT(STDMETHODCALLTYPE* GetContainer)(void*, IOleContainer**);
  HRESULT(STDMETHODCALLTYPE* ShowObject)(void*);
  HRESULT(STDMETHODCALLTYPE* OnShowWindow)(void*, BOOL);
  HRESULT(STDMETHODCALLTYPE* RequestNewObjectLayout)(void*);
};

// Field for field in ClientSiteTable order: SaveObject and RequestNewObjectLayout refuse, while
// ShowObject and OnShowWindow succeed without doing anything.
const ClientSiteTable kClientSiteTable = {
    queryInterface<kClientSite>, addRef<kClientSite>, release<kClientSite>,
    notImplemented0, getMoniker, getContainer, ok0, ok1<BOOL>, notImplemented0,
};

// IOleInPlaceSite
HRESULT STDMETHODCALLTYPE getWindowContext(void* self, IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                           RECT* position, RECT* clip, OLEINPLACEFRAMEINFO* info) {
  // Hands out the frame with a reference, as COM out parameters carry one, and no separate
  // document window. The host's client area, placed at the origin, serves as both position and
  // clip.
  BrowserSite* site = siteOf<kInPlaceSite>(self);
  if (frame) {
    *frame = inPlaceFrameOf(site);
    siteAddRef(site);
  }
  if (document) *document = nullptr;
  RECT client = {0, 0, 0, 0};
  // If GetClientRect fails, client stays all zeros and the browser gets an empty rectangle; a
  // 400×300 client gives {0,0,400,300}.
  GetClientRect(site->hostWindow, &client);
  RECT rect = {0, 0, client.right - client.left, client.bottom - client.top};
  if (position) *position = rect;
  if (clip) *clip = rect;
  if (info) {
    info->cb = sizeof *info;  // 20 bytes on i686
    info->fMDIApp = FALSE;
    info->hwndFrame = site->hostWindow;
    info->haccel = nullptr;
    info->cAccelEntries = 0;
  }
  return S_OK;
}

struct InPlaceSiteTable {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(void*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(void*);
  ULONG(STDMETHODCALLTYPE* Release)(void*);
  HRESULT(STDMETHODCALLTYPE* GetWindow)(void*, HWND*);
  HRESULT(STDMETHODCALLTYPE* ContextSensitiveHelp)(void*, BOOL);
  HRESULT(STDMETHODCALLTYPE* CanInPlaceActivate)(void*);
  HRESULT(STDMETHODCALLTYPE* OnInPlaceActivate)(void*);
  HRESULT(STDMETHODCALLTYPE* OnUIActivate)(void*);
  HRESULT(STDMETHODCALLTYPE* GetWindowContext)(void*, IOleInPlaceFrame**, IOleInPlaceUIWindow**, RECT*, RECT*,
                                               OLEINPLACEFRAMEINFO*);
  HRESULT(STDMETHODCALLTYPE* Scroll)(void*, SIZE);
  HRESULT(STDMETHODCALLTYPE* OnUIDeactivate)(void*, BOOL);
  HRESULT(STDMETHODCALLTYPE* OnInPlaceDeactivate)(void*);
  HRESULT(STDMETHODCALLTYPE* DiscardUndoState)(void*);
  HRESULT(STDMETHODCALLTYPE* DeactivateAndUndo)(void*);
  HRESULT(STDMETHODCALLTYPE* OnPosRectChange)(void*, const RECT*);
};

// Only GetWindowContext does real work here. The activation notifications succeed, Scroll,
// OnUIDeactivate and the undo slots refuse, and OnPosRectChange accepts without resizing anything.
const InPlaceSiteTable kInPlaceSiteTable = {
    queryInterface<kInPlaceSite>, addRef<kInPlaceSite>, release<kInPlaceSite>,
    getWindow<kInPlaceSite>, notImplemented1<BOOL>,
    ok0, ok0, ok0, getWindowContext,
    notImplemented1<SIZE>, notImplemented1<BOOL>, ok0, notImplemented0, notImplemented0,
    ok1<const RECT*>,
};

// IOleInPlaceFrame
HRESULT STDMETHODCALLTYPE setActiveObject(void*, IOleInPlaceActiveObject*, LPCOLESTR) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE insertMenus(void*, HMENU, OLEMENUGROUPWIDTHS*) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE setMenu(void*, HMENU, HOLEMENU, HWND) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE translateAccelerator(void*, MSG*, WORD) { return S_OK; }

struct InPlaceFrameTable {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(void*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(void*);
  ULONG(STDMETHODCALLTYPE* Release)(void*);
  HRESULT(STDMETHODCALLTYPE* GetWindow)(void*, HWND*);
  HRESULT(STDMETHODCALLTYPE* ContextSensitiveHelp)(void*, BOOL);
  HRESULT(STDMETHODCALLTYPE* GetBorder)(void*, RECT*);
  HRESULT(STDMETHODCALLTYPE* RequestBorderSpace)(void*, LPCBORDERWIDTHS);
  HRESULT(STDMETHODCALLTYPE* SetBorderSpace)(void*, LPCBORDERWIDTHS);
  HRESULT(STDMETHODCALLTYPE* SetActiveObject)(void*, IOleInPlaceActiveObject*, LPCOLESTR);
  HRESULT(STDMETHODCALLTYPE* InsertMenus)(void*, HMENU, OLEMENUGROUPWIDTHS*);
  HRESULT(STDMETHODCALLTYPE* SetMenu)(void*, HMENU, HOLEMENU, HWND);
  HRESULT(STDMETHODCALLTYPE* RemoveMenus)(void*, HMENU);
  HRESULT(STDMETHODCALLTYPE* SetStatusText)(void*, LPCOLESTR);
  HRESULT(STDMETHODCALLTYPE* EnableModeless)(void*, BOOL);
  HRESULT(STDMETHODCALLTYPE* TranslateAccelerator)(void*, MSG*, WORD);
};

// The frame offers no menus, borders or modeless switching, and SetStatusText accepts the text and
// drops it.
const InPlaceFrameTable kInPlaceFrameTable = {
    queryInterface<kInPlaceFrame>, addRef<kInPlaceFrame>, release<kInPlaceFrame>,
    getWindow<kInPlaceFrame>, notImplemented1<BOOL>,
    notImplemented1<RECT*>, notImplemented1<LPCBORDERWIDTHS>, notImplemented1<LPCBORDERWIDTHS>,
    setActiveObject, insertMenus, setMenu, notImplemented1<HMENU>,
    ok1<LPCOLESTR>, notImplemented1<BOOL>, translateAccelerator,
};

// IDispatch: the ambient properties of the site. The only one answered is
// the browser's download control, which keeps the document from running
// script or reaching the network.
HRESULT STDMETHODCALLTYPE getTypeInfoCount(void*, UINT*) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE getTypeInfo(void*, UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE getIDsOfNames(void*, REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) {
  // No name is known: the first id is marked unknown when there is one, and the call fails.
  if (ids && count > 0) ids[0] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}
HRESULT STDMETHODCALLTYPE invoke(void*, DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result,
                                 EXCEPINFO*, UINT*) {
  // Only a property get that has a place for the result is answered, as a 4-byte integer; every
  // other ambient id or call kind gets DISP_E_MEMBERNOTFOUND.
  if (id == kAmbientDownloadControl && (flags & DISPATCH_PROPERTYGET) && result) {
    VariantInit(result);
    V_VT(result) = VT_I4;
    V_I4(result) = kBrowserDownloadControl;
    return S_OK;
  }
  return DISP_E_MEMBERNOTFOUND;
}

struct DispatchTable {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(void*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(void*);
  ULONG(STDMETHODCALLTYPE* Release)(void*);
  HRESULT(STDMETHODCALLTYPE* GetTypeInfoCount)(void*, UINT*);
  HRESULT(STDMETHODCALLTYPE* GetTypeInfo)(void*, UINT, LCID, ITypeInfo**);
  HRESULT(STDMETHODCALLTYPE* GetIDsOfNames)(void*, REFIID, LPOLESTR*, UINT, LCID, DISPID*);
  HRESULT(STDMETHODCALLTYPE* Invoke)(void*, DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*);
};

// One pointer per slot, in the order the interfaces declare them.
static_assert(sizeof(ClientSiteTable) == 9 * sizeof(void*), "IOleClientSite has 9 slots");
static_assert(sizeof(InPlaceSiteTable) == 15 * sizeof(void*), "IOleInPlaceSite has 15 slots");
static_assert(sizeof(InPlaceFrameTable) == 15 * sizeof(void*), "IOleInPlaceFrame has 15 slots");
static_assert(sizeof(DispatchTable) == 7 * sizeof(void*), "IDispatch has 7 slots");

const DispatchTable kDispatchTable = {
    queryInterface<kDispatch>, addRef<kDispatch>, release<kDispatch>,
    getTypeInfoCount, getTypeInfo, getIDsOfNames, invoke,
};

// ---------------------------------------------------------------------------
// The browser

template <typename T>
void releaseInto(T*& p) {
  // Nulling after Release makes a second call, or a later null check, find nothing left to
  // release.
  if (p) p->Release();
  p = nullptr;
}

IOleObject* oleObjectOf(IUnknown* object) {
  IOleObject* ole = nullptr;
  // Returns a new reference that the caller must Release, or null when object is null or lacks
  // IOleObject.
  if (!object || FAILED(object->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole)))) return nullptr;
  return ole;
}

IOleInPlaceObject* inPlaceObjectOf(IUnknown* object) {
  IOleInPlaceObject* inPlace = nullptr;
  if (!object || FAILED(object->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace))))
    return nullptr;
  return inPlace;
}

void createBrowser(BrowserSite* site) {
  CLSID cls;
  // The CLSID comes from the Shell.Explorer ProgID. Any failure here leaves site->browserObject
  // null, which makes doVerb, onSize and onDestroy skip their OLE calls.
  if (FAILED(CLSIDFromString(const_cast<LPOLESTR>(L"Shell.Explorer"), &cls))) return;
  if (FAILED(CoCreateInstance(cls, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                              reinterpret_cast<void**>(&site->browserObject))) ||
      !site->browserObject) {
    site->browserObject = nullptr;
    return;
  }
  IOleObject* ole = oleObjectOf(site->browserObject);
  if (!ole) return;
  // Attaches the site's client-site pointer, through which the browser reaches the tables above,
  // including invoke for ambient properties.
  ole->SetClientSite(clientSiteOf(site));
  ole->Release();
  IPersistStreamInit* persist = nullptr;
  if (FAILED(site->browserObject->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist))))
    return;
  persist->InitNew();
  persist->Release();
}

void doVerb(BrowserSite* site, LONG verb) {
  IOleObject* ole = oleObjectOf(site->browserObject);
  if (!ole) return;
  // posRect stays all zeros until the first WM_SIZE, so the verbs issued from onCreate carry an
  // empty rectangle and onSize supplies the real one later.
  ole->DoVerb(verb, nullptr, clientSiteOf(site), 0, site->hostWindow, &site->posRect);
  ole->Release();
}

// UTF-8 unless the system is a Windows 9x older than the 1998 release.
bool systemTakesUtf8() {
  OSVERSIONINFOA info;
  std::memset(&info, 0, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
  // When the version cannot be read, UTF-8 is assumed.
  if (!GetVersionExA(&info)) return true;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  // The build-number comparison applies only on the 9x platform and uses only the low word of the
  // number; NT systems always get UTF-8.
  return !(info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && (info.dwBuildNumber & 0xFFFF) < 1998);
}

// Waits for the browser's document, keeping the thread's windows alive, and
// loads the stream into it. The wait ends early when the view is closed
// meanwhile or the thread is asked to quit.
bool loadDocument(HtmlView* view, IWebBrowser2* browser, IStream* stream) {
  IDispatch* document = nullptr;
  DWORD start = GetTickCount();
  for (;;) {
    // get_Document can succeed with a null document while the blank page loads, so only a non-null
    // document ends the wait.
    if (SUCCEEDED(browser->get_Document(&document)) && document) break;
    document = nullptr;
    // Unsigned subtraction survives the tick counter wrapping: start 0xFFFFFF00 and now 0x100 give
    // 0x200, that is 512 ms. A changed view->browser (onDestroy nulls it) means the view was
    // closed, so this browser is not used further.
    if (GetTickCount() - start > kDocumentWaitMs || view->browser != browser) return false;
    MSG msg;
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // The WM_QUIT taken from the queue is posted again so the thread's outer loop still sees
        // it.
        PostQuitMessage(static_cast<int>(msg.wParam));
        return false;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    } else {
      // Nothing to handle: sleep until a message comes, a few ms at most.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
  }
  bool loaded = false;
  IPersistStreamInit* persist = nullptr;
  // The stream goes into a freshly initialized document, and loaded stays false if any step fails.
  // The document reference from get_Document is released on every path that leaves the loop.
  if (SUCCEEDED(document->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist)))) {
    if (SUCCEEDED(persist->InitNew())) loaded = SUCCEEDED(persist->Load(stream));
    persist->Release();
  }
  document->Release();
  return loaded;
}

void loadText(HtmlView* view) {
  IWebBrowser2* browser = view->browser;
  if (!browser || !view->text) return;
  // Our own reference: the wait below runs other windows' code, which may
  // close the view.
  browser->AddRef();
  VARIANT empty;
  VariantInit(&empty);
  BSTR blank = SysAllocString(L"about:blank");
  if (blank) {
    // Navigating to about:blank gives the browser the blank page whose document loadDocument waits
    // for; if the string cannot be allocated, no navigation is started.
    browser->Navigate(blank, &empty, &empty, &empty, &empty);
    SysFreeString(blank);
  }
  // The block is sized by htmlBufferSize from the text length, zero-filled, and locked only while
  // buildHtmlDocument writes into it in the encoding systemTakesUtf8 chooses.
  size_t size = htmlBufferSize(std::strlen(view->text));
  HGLOBAL block = GlobalAlloc(GMEM_ZEROINIT, size);
  char* bytes = block ? static_cast<char*>(GlobalLock(block)) : nullptr;
  bool built = bytes && buildHtmlDocument(view->text, systemTakesUtf8(), bytes, size);
  if (bytes) GlobalUnlock(block);
  IStream* stream = nullptr;
  // With fDeleteOnRelease TRUE, releasing the stream frees the block. block is therefore nulled,
  // and the GlobalFree below runs only when building or stream creation failed.
  if (built && SUCCEEDED(CreateStreamOnHGlobal(block, TRUE, &stream))) {
    block = nullptr;  // the stream owns it now
    view->loaded = loadDocument(view, browser, stream);
    stream->Release();
  }
  if (block) GlobalFree(block);
  // Drops the reference taken at the top, which kept browser valid through the wait even if
  // onDestroy released the view's own reference.
  browser->Release();
}

void onCreate(HtmlView* view, HWND window) {
  int nt = ntMajorVersion();
  // Runs inside CreateWindowExA (WM_CREATE), while view->text is still set. On an NT major version
  // from 1 to 4 nothing is created and loaded stays false, so showHtmlText falls back to plain
  // text.
  if (nt != 0 && nt < 5) return;
  view->window = window;
  BrowserSite* site = createBrowserSite();
  if (!site) return;
  view->site = site;
  site->hostWindow = window;
  createBrowser(site);
  // In-place activation, show and UI activation, in that order; each is skipped when the browser
  // could not be created.
  doVerb(site, OLEIVERB_INPLACEACTIVATE);
  doVerb(site, OLEIVERB_SHOW);
  doVerb(site, OLEIVERB_UIACTIVATE);
  if (site->browserObject &&
      SUCCEEDED(site->browserObject->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&view->browser))) &&
      view->browser) {
    view->browser->put_Offline(VARIANT_TRUE);
  } else {
    // Without IWebBrowser2, view->browser stays null, so loadText returns at once and the view
    // counts as not loaded.
    view->browser = nullptr;
  }
  loadText(view);
}

void onDestroy(HtmlView* view, HWND window) {
  // Tears down in reverse: dropping view->browser first also ends a pending loadDocument wait for
  // this view. The browser is then closed, detached from the site, deactivated and released. Last,
  // the view's own site reference goes, which frees the record when nothing else holds it.
  releaseInto(view->browser);
  if (BrowserSite* site = view->site) {
    if (IOleObject* ole = oleObjectOf(site->browserObject)) {
      ole->Close(OLECLOSE_NOSAVE);
      ole->SetClientSite(nullptr);
      ole->Release();
    }
    if (IOleInPlaceObject* inPlace = inPlaceObjectOf(site->browserObject)) {
      inPlace->UIDeactivate();
      inPlace->InPlaceDeactivate();
      inPlace->Release();
    }
    releaseInto(site->browserObject);
    view->site = nullptr;
    siteRelease(site);
  }
  // closeHtmlView has normally cleared view->window already; this covers a window destroyed
  // through its parent, and it never clears a different window.
  if (view->window == window) view->window = nullptr;
}

void onSize(HtmlView* view, int width, int height) {
  BrowserSite* site = view->site;
  if (!site) return;
  // width and height are the new client size from WM_SIZE; the browser is resized to fill it from
  // the origin.
  site->posRect = {0, 0, width, height};
  if (IOleInPlaceObject* inPlace = inPlaceObjectOf(site->browserObject)) {
    inPlace->SetObjectRects(&site->posRect, &site->posRect);
    inPlace->Release();
  }
}

LRESULT CALLBACK viewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const CREATESTRUCTA* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    // The view pointer given as CreateWindowExA's last argument arrives here and is kept in
    // GWLP_USERDATA. Messages that come before WM_NCCREATE find no view and get only default
    // handling.
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  HtmlView* view = reinterpret_cast<HtmlView*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (view) {
    switch (message) {
      case WM_CREATE: onCreate(view, window); break;
      case WM_DESTROY: onDestroy(view, window); break;
      case WM_SIZE: onSize(view, LOWORD(lParam), HIWORD(lParam)); break;
    }
  }
  // Every message, handled above or not, also goes to DefWindowProcA.
  return DefWindowProcA(window, message, wParam, lParam);
}

void registerViewClass(HINSTANCE instance) {
  WNDCLASSEXA cls;
  std::memset(&cls, 0, sizeof cls);
  cls.cbSize = sizeof cls;
  cls.style = CS_DBLCLKS | CS_OWNDC | CS_SAVEBITS;
  cls.lpfnWndProc = viewProc;
  cls.hInstance = instance;
  cls.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  // COLOR_WINDOW + 1 is the system-colour form of a class brush, so no brush object has to be
  // created or freed.
  cls.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  cls.lpszClassName = kHtmlViewClass;
  RegisterClassExA(&cls);  // fails harmlessly once the class exists
}

// Shows the original control with the text as paneFallbackText renders it. The returned copy is
// freed here with std::free, and a null result leaves the control shown but its text unchanged.
void showPlainText(HWND control, const char* text) {
  ShowWindow(control, SW_SHOW);
  char* plain = paneFallbackText(text);
  if (!plain) return;
  SetWindowTextA(control, plain);
  std::free(plain);
}

}  // namespace

// The record starts with one reference, owned by view->site and dropped in onDestroy. Zeroing
// first leaves browserObject, hostWindow and posRect empty until onCreate and onSize fill them.
BrowserSite* createBrowserSite() {
  BrowserSite* site = static_cast<BrowserSite*>(heapAlloc(sizeof(BrowserSite)));
  if (!site) return nullptr;
  std::memset(site, 0, sizeof *site);
  site->clientSiteTable = &kClientSiteTable;
  site->inPlaceSiteTable = &kInPlaceSiteTable;
  site->inPlaceFrameTable = &kInPlaceFrameTable;
  site->dispatchTable = &kDispatchTable;
  site->refCount = 1;
  return site;
}

// These are the pointers handed to COM. Each is the address of the matching table field, so calls
// through it reach the methods instantiated for that offset.
IOleClientSite* clientSiteOf(BrowserSite* site) {
  return static_cast<IOleClientSite*>(interfaceOf(site, kClientSite));
}
IOleInPlaceSite* inPlaceSiteOf(BrowserSite* site) {
  return static_cast<IOleInPlaceSite*>(interfaceOf(site, kInPlaceSite));
}
IOleInPlaceFrame* inPlaceFrameOf(BrowserSite* site) {
  return static_cast<IOleInPlaceFrame*>(interfaceOf(site, kInPlaceFrame));
}
IDispatch* dispatchOf(BrowserSite* site) { return static_cast<IDispatch*>(interfaceOf(site, kDispatch)); }

HtmlView::~HtmlView() {
  // Closing the window runs onDestroy, which releases the browser and the site while OLE is still
  // running; only after that is OLE ended.
  closeHtmlView(this);
  if (oleStarted) OleUninitialize();
}

// Hides the control and lays a child window over it that hosts the browser. A null view, or a
// document that did not load, ends with the control itself showing plain text. loaded is set
// during CreateWindowExA by onCreate and loadText, which is why it is reset beforehand.
void showHtmlText(HtmlView* view, HINSTANCE instance, HWND control, const char* text) {
  if (!control || !text) return;
  if (!view) {
    showPlainText(control, text);
    return;
  }
  if (!view->oleStarted) {
    // OLE is ended only when this view started it.
    if (SUCCEEDED(OleInitialize(nullptr))) view->oleStarted = true;
    InitCommonControls();
  }
  view->loaded = false;
  ShowWindow(control, SW_HIDE);
  view->instance = instance;
  registerViewClass(instance);
  view->text = text;

  HWND parent = GetParent(control);
  RECT rect;
  GetWindowRect(control, &rect);
  // Turns the control's screen rectangle into parent client coordinates, treating the RECT as two
  // points. The window is then inset: a control at 10,20 to 210,120 gives a window at 11,20 sized
  // 198×100.
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  // Any earlier window of this view is destroyed first, so a view has at most one window.
  closeHtmlView(view);

  HWND window = CreateWindowExA(0, kHtmlViewClass, nullptr, WS_CHILD, rect.left + 1, rect.top,
                                rect.right - rect.left - 2, rect.bottom - rect.top, parent, nullptr, instance, view);
  // The window is ours even when the browser could not be used in it.
  if (window && IsWindow(window)) {
    view->window = window;
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
  }
  // The text belongs to the caller and is read only during creation, so the pointer is not kept.
  view->text = nullptr;
  // Success needs both a loaded document and a window still recorded; otherwise the window is
  // removed and the plain-text fallback is shown.
  if (view->loaded && view->window) return;

  closeHtmlView(view);
  showPlainText(control, text);
}

void closeHtmlView(HtmlView* view) {
  if (!view || !view->window) return;
  HWND window = view->window;
  // Clearing view->window before DestroyWindow means onDestroy, which runs inside that call, finds
  // it already cleared, and a second close does nothing.
  view->window = nullptr;
  if (IsWindow(window)) DestroyWindow(window);
}
