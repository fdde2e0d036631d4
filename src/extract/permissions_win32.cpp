#include <cstdint>

#include "extract/permissions.h"

// Windows has no such bits: entries from a Unix host get the attributes
// the format gives them (folder, or archive).
uint32_t processUmask() { return 0; }
bool applyFilePermissions(intptr_t, uint32_t) { return false; }
bool applyFolderPermissions(const char*, uint32_t) { return false; }
