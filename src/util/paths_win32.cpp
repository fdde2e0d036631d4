#include "util/paths.h"

void toNativeSeparators(char* path) {
  // The system takes backslashes and slashes alike.
  (void)path;
}

bool isReservedOutputName(const char* name, const char16_t* wideName) {
  // Both names are looked at: the two forms in a header need not agree, and
  // either may be the one the system is given.
  if (wideName && wideName[0] && hasWindowsReservedPart(wideName)) return true;
  char16_t converted[kPathChars];
  return name && name[0] && ansiToWide(name, converted, kPathChars) &&
         hasWindowsReservedPart(converted);
}
