// The HTML view: a child window of ours placed over a dialog's text control
// that hosts the system's web browser control in place and loads a script
// text into it from memory, never from a file or the network. When the
// browser cannot be used the control itself shows the text as plain text.
#pragma once
#include <windows.h>
#include <exdisp.h>
#include <ole2.h>

// The site the browser is hosted in: one COM object with four interfaces
// (client site, in-place site, in-place frame, ambient-property dispatch),
// each an interface table pointer of its own, laid out by hand so the same
// record works with the calling convention of either Windows target.
// Allocated from the module heap; refCount starts at 1 (the view's
// reference) and the object frees itself, releasing browserObject, when it
// drops to 0.
struct BrowserSite {
  const void* clientSiteTable;
  const void* inPlaceSiteTable;
  const void* inPlaceFrameTable;
  const void* dispatchTable;
  LONG refCount;
  HWND hostWindow;
  IUnknown* browserObject;
  RECT posRect;
};

// A new site with one reference, or null when memory runs out.
BrowserSite* createBrowserSite();

// The site seen through each of its interfaces (no reference added).
IOleClientSite* clientSiteOf(BrowserSite* site);
IOleInPlaceSite* inPlaceSiteOf(BrowserSite* site);
IOleInPlaceFrame* inPlaceFrameOf(BrowserSite* site);
IDispatch* dispatchOf(BrowserSite* site);

// What the site answers for the browser's download-control ambient property:
// no script, no Java, no ActiveX controls or behaviours, no frames, no client
// pull, silent, and forced offline (nothing is fetched from the network).
constexpr LONG kBrowserDownloadControl =
    0x10 |         // images from where the document is (never the network: forced offline)
    0x80 |         // no scripts
    0x100 |        // no Java
    0x200 |        // no ActiveX controls run
    0x400 |        // no ActiveX controls downloaded
    0x1000 |       // no frame downloads
    0x8000 |       // no behaviours
    0x10000000 |   // forced offline
    0x20000000 |   // no client pull (meta refresh)
    0x40000000;    // silent: no dialogs
constexpr DISPID kAmbientDownloadControl = -5512;

class HtmlView {
 public:
  HtmlView() = default;
  // Closes a window that is still open and ends OLE when the view started it.
  ~HtmlView();
  HtmlView(const HtmlView&) = delete;
  HtmlView& operator=(const HtmlView&) = delete;

  HINSTANCE instance = nullptr;
  HWND window = nullptr;
  BrowserSite* site = nullptr;
  IWebBrowser2* browser = nullptr;
  const char* text = nullptr;   // the caller's; read while the window is made
  bool oleStarted = false;
  bool loaded = false;
};

// The window class of the view.
constexpr char kHtmlViewClass[] = "VylHtmlClassName";

// Shows text (8-bit, ANSI code page, the caller frees it afterwards) over
// control, a child of a dialog: in the browser when it can load the document,
// otherwise as plain text in the control itself.
void showHtmlText(HtmlView* view, HINSTANCE instance, HWND control, const char* text);
// Destroys the view's window (and with it the browser). The control stays
// hidden until the caller shows it.
void closeHtmlView(HtmlView* view);

// How long the view waits for the browser's document before it gives up.
constexpr DWORD kDocumentWaitMs = 10000;
