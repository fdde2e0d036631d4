// The message table of a translated module and the dialog scaling read from
// it: the input is the module file (the table is searched for in it and
// loaded as the module does), then every kind of look-up is made: string
// texts, dialog captions and controls, scales and the layout direction.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "ui/message_table.h"

namespace {

void lookups(const uint8_t* data, size_t size) {
  static const char* const keys[] = {"Close", "Cancel", "Install", "Extracting %s",
                                     "Destination folder", "", "LTR", "&Yes"};
  static const char* const prefixes[] = {nullptr, "STARTDLG", "LICENSEDLG", "RENAMEDLG", "LTR"};
  char out[1024];
  for (const char* key : keys) {
    for (const char* prefix : prefixes) {
      for (char kind : {'s', '$'}) {
        lookupMessage(key, out, sizeof out, prefix, kind);
        if (std::strlen(out) >= sizeof out) std::abort();
        // In place, as the dialogs translate their own texts.
        char inPlace[64];
        std::snprintf(inPlace, sizeof inPlace, "%s", key);
        lookupMessage(inPlace, inPlace, sizeof inPlace, prefix, kind);
        if (std::strlen(inPlace) >= sizeof inPlace) std::abort();
      }
    }
  }
  // A key taken from the input too, so that the fuzzer can reach entries.
  std::string key(reinterpret_cast<const char*>(data), size < 32 ? size : 32);
  key = key.c_str();
  lookupMessage(key.c_str(), out, 8, "STARTDLG", '$');
  for (const char* dialog : {"STARTDLG", "LICENSEDLG", "RENAMEDLG", "ASKNEXTVOL", "GETPASSWORD1"}) {
    int x = 0, y = 0;
    dialogScale(dialog, &x, &y);
    // The dialogs multiply their sizes in pixels by the scale: it must keep
    // that product in range whatever the table says.
    if (x < 1 || y < 1 || x > 1000 || y > 1000) std::abort();
  }
  decideLayoutDirection(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  beginFuzzInput();
  const std::string module = fuzzFolder() + "/module.exe";
  if (!writeFuzzFile(module, data, size)) return 0;
  if (loadMessageTableFile(module.c_str())) {
    if (g_messageTable.size < 0 || size_t(g_messageTable.size) > kMessageBlockBytes) std::abort();
  }
  lookups(data, size);
  // And the block on its own, as an installed table.
  size_t n = size < kMessageBlockBytes ? size : kMessageBlockBytes;
  char* raw = static_cast<char*>(std::malloc(n + 1));
  if (raw) {
    std::memcpy(raw, data, n);
    setMessageTable(raw, n);
    lookups(data, size);
  }
  setMessageTable(nullptr, 0);
  return 0;
}
