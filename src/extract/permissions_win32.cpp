#include <cstdint>

#include "extract/permissions.h"

// Windows has no such bits: entries from a Unix host get the attributes
// the format gives them (folder, or archive).
bool applyFilePermissions(intptr_t, uint32_t) { return false; }
bool applyFolderPermissions(const char*, uint32_t) { return false; }
