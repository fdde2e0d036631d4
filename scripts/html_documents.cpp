// Writes the HTML documents the module's browser view loads for three texts
// (the default introduction, a script "Text" block in HTML and a plain
// license), as the view builds them, into the folder given. Built and run by
// scripts/render-html.sh.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ui/html_text.h"
#include "ui/messages.h"
#include "util/strings.h"

namespace {

bool writeDocument(const std::string& folder, const char* name, const std::string& text) {
  std::vector<char> block(htmlBufferSize(text.size()), 0);
  if (!buildHtmlDocument(text.c_str(), true, block.data(), block.size())) return false;
  std::string path = folder + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fwrite(block.data(), 1, std::strlen(block.data()), f);
  std::fclose(f);
  std::printf("%s\n", path.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  fillLeadByteTable();
  // The start dialog's introduction: its catalogue lines, each after a space.
  std::string intro;
  for (int id = MsgIntroFirst; id <= MsgIntroLast; ++id) intro += std::string(" ") + loadText(id);

  const std::string text =
      "<h3>Vylant Viewer 4.2</h3>\r\n"
      "<p>This installs the <b>Vylant Viewer</b> and its sample files.</p>\r\n"
      "<p>Close every open viewer window before you press <i>Install</i>.</p>\r\n"
      "<p style=\"color:#a00000\">Requires about 12&nbsp;MB of free space.</p>\r\n"
      "<script>document.body.innerHTML = 'SCRIPT RAN';</script>\r\n"
      "<img src=\"http://example.invalid/beacon.png\" alt=\"\">";

  const std::string license =
      "VYLANT VIEWER LICENSE\r\n\r\n"
      "1. You may install and use the software on any number of computers.\r\n\r\n"
      "2. The software is provided \"as is\" & without warranty <of any kind>.\r\n\r\n\r\n"
      "Columns:  one   two    three\r\n"
      "Copyright (c) 2026 Vylant";

  std::string folder = argv[1];
  bool ok = writeDocument(folder, "intro.html", intro) && writeDocument(folder, "text.html", text) &&
            writeDocument(folder, "license.html", license);
  return ok ? 0 : 1;
}
