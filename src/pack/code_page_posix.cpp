#include <iconv.h>

#include <cerrno>
#include <string>
#include <vector>

#include "pack/code_page.h"

bool encodeCodePage(const std::string& utf8, int codePage, std::string& out) {
  if (!knownCodePage(codePage)) return false;
  const std::string name = "CP" + std::to_string(codePage);
  iconv_t cd = iconv_open(name.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // No code page takes more than two bytes for a character, and UTF-8 at
  // least one byte per character.
  std::vector<char> buffer(utf8.size() * 2 + 16);
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char* o = buffer.data();
  size_t outLeft = buffer.size();
  const size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
  const bool ok = r != static_cast<size_t>(-1) && inLeft == 0 &&
                  iconv(cd, nullptr, nullptr, &o, &outLeft) != static_cast<size_t>(-1);
  iconv_close(cd);
  // glibc counts characters it had to approximate in r; none are accepted.
  if (!ok || r != 0) return false;
  out.assign(buffer.data(), buffer.size() - outLeft);
  return true;
}
