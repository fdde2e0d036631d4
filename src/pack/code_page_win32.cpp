/*
 * Converts UTF-8 to a Windows code page in two passes: UTF-8 to UTF-16 with invalid bytes
 * rejected, then UTF-16 to the code page with best-fit look-alikes turned off.
 */
#include <windows.h>

#include <string>
#include <vector>

#include "pack/code_page.h"

bool encodeCodePage(const std::string& utf8, int codePage, std::string& out) {
  if (!knownCodePage(codePage)) return false;
  out.clear();
  if (utf8.empty()) return true;
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                        static_cast<int>(utf8.size()), nullptr, 0);
  if (units <= 0) return false;
  std::vector<wchar_t> wide(static_cast<size_t>(units));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                      wide.data(), units);
  BOOL usedDefault = FALSE;
  // The first call of each pair only measures; usedDefault flags a character the code page lacks,
  // so such text is refused.
  const int bytes = WideCharToMultiByte(static_cast<UINT>(codePage), WC_NO_BEST_FIT_CHARS, wide.data(),
                                        units, nullptr, 0, nullptr, &usedDefault);
  if (bytes <= 0 || usedDefault) return false;
  out.resize(static_cast<size_t>(bytes));
  WideCharToMultiByte(static_cast<UINT>(codePage), WC_NO_BEST_FIT_CHARS, wide.data(), units, &out[0],
                      bytes, nullptr, &usedDefault);
  return !usedDefault;
}
