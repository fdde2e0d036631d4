#include "extract/extract_file.h"

// Here read-only means no write permission, which would keep the folder's
// own entries (they come after it) from being extracted: folders are made
// writable whatever the archive says.
uint32_t folderAttributesForSystem(uint32_t attributes) {
  return attributes & ~kDosAttrReadOnly;
}
