/*
 * Drives another process's windows from outside: start starts a program, waitWindow polls the
 * top-level windows for one of its visible windows, and the text, control and press helpers act on
 * that window through window messages. Messages that read or write text are sent with a
 * five-second timeout, so a hung program cannot block the caller. A press is only posted, so
 * callers watch for the result with waitGone, waitControlText or waitExit. The screenshot code
 * copies the window's area of the screen and writes it as a PNG. It builds the PNG in memory with
 * its own CRC, zlib checksum and stored deflate blocks.
 */
#include "e2e/gui_driver.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace gui {

bool start(const std::string& commandLine, const std::string& folder, Process* out) {
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // CreateProcessA may write into its command-line argument, so the text is copied into a
  // writable, zero-terminated buffer.
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back(0);
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &si, &pi))
    return false;
  // Only the process handle is kept; closing the thread handle here keeps it from leaking.
  CloseHandle(pi.hThread);
  out->handle = pi.hProcess;
  out->id = pi.dwProcessId;
  return true;
}

int waitExit(Process& p, DWORD timeoutMs) {
  if (!p.handle) return -1;
  if (WaitForSingleObject(p.handle, timeoutMs) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(p.handle, &code);
  // The handle is closed and cleared after an exit, so a later waitExit or kill on the same
  // Process returns at once. A timeout leaves the handle open.
  CloseHandle(p.handle);
  p.handle = nullptr;
  return static_cast<int>(code);
}

void kill(Process& p) {
  if (!p.handle) return;
  TerminateProcess(p.handle, 99);
  // The wait is bounded; the handle is closed whether or not the termination finished within it.
  WaitForSingleObject(p.handle, 5000);
  CloseHandle(p.handle);
  p.handle = nullptr;
}

namespace {

// Carries the criteria into matchWindow through EnumWindows' LPARAM and brings the first match
// back in found.
struct Search {
  DWORD pid;
  const char* caption;
  const char* cls;
  HWND found;
};

BOOL CALLBACK matchWindow(HWND window, LPARAM param) {
  auto* s = reinterpret_cast<Search*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  // Returning TRUE moves on to the next top-level window, and returning FALSE ends the
  // enumeration. Class names match without regard to case; captions must match exactly.
  if (pid != s->pid || !IsWindowVisible(window)) return TRUE;
  char buffer[512];
  if (s->cls) {
    GetClassNameA(window, buffer, sizeof buffer);
    if (lstrcmpiA(buffer, s->cls) != 0) return TRUE;
  }
  if (s->caption) {
    GetWindowTextA(window, buffer, sizeof buffer);
    if (std::strcmp(buffer, s->caption) != 0) return TRUE;
  }
  s->found = window;
  return FALSE;
}

}  // namespace

HWND waitWindow(const Process& p, const char* caption, const char* cls, DWORD timeoutMs) {
  DWORD startTick = GetTickCount();
  for (;;) {
    Search s = {p.id, caption, cls, nullptr};
    EnumWindows(matchWindow, reinterpret_cast<LPARAM>(&s));
    if (s.found) {
      Sleep(150);  // let the dialog finish painting
      return s.found;
    }
    // The unsigned subtraction stays correct when GetTickCount wraps around. The loop also gives
    // up as soon as the process has ended.
    if (GetTickCount() - startTick > timeoutMs) return nullptr;
    if (p.handle && WaitForSingleObject(p.handle, 0) == WAIT_OBJECT_0) return nullptr;
    Sleep(50);
  }
}

bool waitGone(HWND window, DWORD timeoutMs) {
  DWORD startTick = GetTickCount();
  // A destroyed window and a hidden window both count as gone.
  while (IsWindow(window) && IsWindowVisible(window)) {
    if (GetTickCount() - startTick > timeoutMs) return false;
    Sleep(50);
  }
  return true;
}

std::string text(HWND window) {
  char buffer[4096];
  // WM_GETTEXT rather than GetWindowText: it reads controls of other
  // processes too.
  LRESULT n = SendMessageTimeoutA(window, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer),
                                  SMTO_ABORTIFHUNG, 5000, nullptr);
  // A failed or timed-out send leaves the buffer unset, so it is emptied before it is returned.
  if (!n) buffer[0] = 0;
  return buffer;
}

std::string controlText(HWND dialog, int id) { return text(GetDlgItem(dialog, id)); }

void setControlText(HWND dialog, int id, const std::string& value) {
  SendMessageTimeoutA(GetDlgItem(dialog, id), WM_SETTEXT, 0,
                      reinterpret_cast<LPARAM>(value.c_str()), SMTO_ABORTIFHUNG, 5000, nullptr);
}

bool controlEnabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }

RECT windowRect(HWND window) {
  RECT r = {};
  GetWindowRect(window, &r);
  return r;
}

bool hasExStyle(HWND window, LONG_PTR bits) {
  // True only when every bit of bits is set, not just some of them.
  return (GetWindowLongPtrA(window, GWL_EXSTYLE) & bits) == bits;
}

bool waitControlText(HWND dialog, int id, const std::string& value, DWORD timeoutMs) {
  DWORD startTick = GetTickCount();
  while (controlText(dialog, id) != value) {
    if (GetTickCount() - startTick > timeoutMs) return false;
    Sleep(50);
  }
  return true;
}

void press(HWND dialog, int id) {
  HWND button = GetDlgItem(dialog, id);
  // The message carries the button's handle, as a real click's notification does. It is posted, so
  // this returns before the dialog acts on it.
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

std::string messageBoxText(HWND box) { return controlText(box, 0xFFFF); }

namespace {

uint32_t crcTable[256];

uint32_t crc(const uint8_t* p, size_t n, uint32_t c = 0xFFFFFFFFu) {
  // The table is filled on the first call.
  if (!crcTable[1])
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t v = i;
      for (int k = 0; k < 8; ++k) v = (v >> 1) ^ (0xEDB88320u & (0u - (v & 1u)));
      crcTable[i] = v;
    }
  // c is the running register. The caller supplies the start value and complements the result, as
  // chunk does.
  for (size_t i = 0; i < n; ++i) c = crcTable[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c;
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  // Big-endian: 0x01020304 becomes the bytes 01 02 03 04.
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  put32(out, static_cast<uint32_t>(data.size()));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  // The checksum covers the type and the data but not the length field.
  put32(out, ~crc(out.data() + start, out.size() - start));
}

// RGB rows to a PNG with stored (uncompressed) deflate blocks: pictures of
// dialogs are small and this needs no compression library.
std::vector<uint8_t> encodePng(int width, int height, const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> raw;
  for (int y = 0; y < height; ++y) {
    // Each row starts with a zero filter byte. For width 100, a row is 1 + 300 = 301 bytes.
    raw.push_back(0);
    raw.insert(raw.end(), rgb.begin() + y * width * 3, rgb.begin() + (y + 1) * width * 3);
  }
  std::vector<uint8_t> z = {0x78, 0x01};
  size_t pos = 0;
  do {
    // Each stored block holds at most 65535 bytes. For 150000 raw bytes, the blocks hold 65535,
    // 65535 and 18930 bytes, and only the last one has its final flag set.
    size_t n = raw.size() - pos < 65535 ? raw.size() - pos : 65535;
    z.push_back(pos + n == raw.size() ? 1 : 0);
    z.push_back(static_cast<uint8_t>(n));
    z.push_back(static_cast<uint8_t>(n >> 8));
    z.push_back(static_cast<uint8_t>(~n));
    z.push_back(static_cast<uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + n);
    pos += n;
  } while (pos < raw.size());
  // The zlib stream ends with the Adler-32 checksum of the uncompressed rows.
  uint32_t a = 1, b = 0;
  for (uint8_t v : raw) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  put32(z, (b << 16) | a);

  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  put32(header, static_cast<uint32_t>(width));
  put32(header, static_cast<uint32_t>(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", {});
  return png;
}

}  // namespace

bool screenshot(HWND window, const std::string& pngPath) {
  // The screen can only be read where it exists: a window hanging over an
  // edge is moved inside first, then cut to the screen.
  RECT r = windowRect(window);
  int screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
  if (r.left < 0 || r.top < 0 || r.right > screenW || r.bottom > screenH) {
    // Example: on a 1024-wide screen, a 300-wide window whose right edge is at 1100 moves to x =
    // 724. A negative result is clamped to 0.
    int x = r.right > screenW ? screenW - (r.right - r.left) : r.left;
    int y = r.bottom > screenH ? screenH - (r.bottom - r.top) : r.top;
    SetWindowPos(window, nullptr, x < 0 ? 0 : x, y < 0 ? 0 : y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Gives the move time to take effect before the rectangle is read again.
    Sleep(200);
    r = windowRect(window);
  }
  // A window larger than the screen is still cut here after the move.
  if (r.right > screenW) r.right = screenW;
  if (r.bottom > screenH) r.bottom = screenH;
  int width = r.right - r.left, height = r.bottom - r.top;
  if (width <= 0 || height <= 0) return false;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = width;
  // A negative height gives top-down rows, the same order the PNG uses.
  bi.bmiHeader.biHeight = -height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  // The window as it is on the screen; PrintWindow misses the contents of
  // some controls.
  SetForegroundWindow(window);
  // Gives the window time to repaint on top before the screen is copied.
  Sleep(100);
  BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  // GDI may batch the copy, so it is flushed before bits is read.
  GdiFlush();
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  const uint8_t* src = static_cast<const uint8_t*>(bits);
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
    // The 32-bit pixels hold blue, green, red and one unused byte; they are reordered into RGB
    // triples.
    rgb[i * 3] = src[i * 4 + 2];
    rgb[i * 3 + 1] = src[i * 4 + 1];
    rgb[i * 3 + 2] = src[i * 4];
  }
  // The bitmap is selected out of the memory DC before it is deleted.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);

  std::vector<uint8_t> png = encodePng(width, height, rgb);
  HANDLE f = CreateFileA(pngPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(f, png.data(), static_cast<DWORD>(png.size()), &written, nullptr) &&
            written == png.size();
  CloseHandle(f);
  return ok;
}

}  // namespace gui
