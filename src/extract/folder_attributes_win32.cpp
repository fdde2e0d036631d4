#include "extract/extract_file.h"

// Windows keeps a folder's read-only bit as a mark for the shell; files can
// still be created in it.
uint32_t folderAttributesForSystem(uint32_t attributes) { return attributes; }
