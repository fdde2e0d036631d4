#include "util/paths.h"

void toNativeSeparators(char* path) {
  // UTF-8 never has a backslash inside a multi-byte character.
  for (char* p = path; *p != 0; p++)
    if (*p == '\\') *p = '/';
}

bool isReservedOutputName(const char* name, const char16_t* wideName) {
  // Device names and trailing dots mean nothing special here.
  (void)name;
  (void)wideName;
  return false;
}
