#include "util/paths.h"

void toNativeSeparators(char* path) {
  // The system takes backslashes and slashes alike.
  (void)path;
}
