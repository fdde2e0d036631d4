#include "extract/ntfs.h"

// Linux files have no NTFS security descriptor; ntMajorVersion() is 0 here,
// so the portable half never gets this far.
bool applySecurityDescriptor(const char*, const char16_t*, const uint8_t*, size_t) { return false; }
