// Checks on the NTFS data that follows a file in an archive, before any of
// it reaches the system: a security descriptor ("ACL" block) and the name of
// an alternate data stream ("STM" block). Portable: no system calls.
#pragma once
#include <cstddef>
#include <cstdint>

// True when data holds a well-formed self-relative security descriptor
// whose owner, group and both access lists lie wholly inside the size
// bytes: every offset and every length inside it (SIDs, ACLs, ACEs and the
// SIDs inside ACEs) is checked. The system's own call takes no length, so
// anything pointing past the data would make it read past the buffer.
bool securityDescriptorIsSound(const uint8_t* data, size_t size);

// The path of a stream: target (the extracted file's UTF-16 path) followed
// by the stream name of an "STM" block (extra bytes: UTF-16 little-endian,
// ":name"), the part after ':' made a safe relative name. A one-character
// target gets ".\" in front, so that "a" + ":s" cannot read as a drive.
// out holds kPathChars units. Returns false when the result would not fit
// (terminator included) or the name does not begin with ':'.
bool buildStreamPath(const char16_t* target, const uint8_t* streamName, size_t streamNameBytes,
                     char16_t* out);
