// NTFS data of an extracted file: the "ACL" (security descriptor) and "STM"
// (alternate data stream) service blocks that follow it in the archive.
// Both need the NT family of Windows; elsewhere they change nothing and
// record nothing.
#pragma once
#include <cstddef>
#include <cstdint>

class ArchiveReader;
struct ExtractCommand;

// The reader's current block is a service block that follows the entry
// just extracted under name (8-bit) and wideName (UTF-16; null or empty
// when there is none).
void applyServiceBlock(const ExtractCommand& command, ArchiveReader& reader, const char* name,
                       const char16_t* wideName);

// The system half (one per platform). Applies a descriptor that the caller
// has checked (securityDescriptorIsSound); asks for the security and
// restore privileges once per process. True when the system took it.
bool applySecurityDescriptor(const char* name, const char16_t* wideName, const uint8_t* data,
                             size_t size);
