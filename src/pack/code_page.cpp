#include "pack/code_page.h"

bool knownCodePage(int codePage) {
  switch (codePage) {
    case 874:   // Thai
    case 932:   // Japanese
    case 936:   // Simplified Chinese
    case 949:   // Korean
    case 950:   // Traditional Chinese
    case 1250:  // Central European
    case 1251:  // Cyrillic
    case 1252:  // Western
    case 1253:  // Greek
    case 1254:  // Turkish
    case 1255:  // Hebrew
    case 1256:  // Arabic
    case 1257:  // Baltic
    case 1258:  // Vietnamese
      return true;
    default:
      return false;
  }
}
