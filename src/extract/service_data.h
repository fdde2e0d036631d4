// Service data: the packed contents of the service block the reader has just
// read ("CMT", "ACL", "STM"), unpacked into memory or into a file, and the
// archive comment made from the "CMT" block. This sits with extraction, not
// with the reader: it unpacks through the same entry sequence as files do.
#pragma once
#include <cstddef>
#include <cstdint>

#include "util/strings.h"

class ArchiveReader;
class DiskFile;

// Exactly one of memory and file is given. The memory buffer's used count
// becomes the unpacked size. True when the data was unpacked and its CRC
// matched, or when the block has no data.
bool readServiceData(ArchiveReader& reader, GrowBuffer<uint8_t>* memory, DiskFile* file);

// The comment of the archive open in reader into text (heap, NUL-terminated,
// owned by the caller, free with delete[]); its length, 0 when there is none.
// The UTF-16 form goes to wideText when given (kept up to wideSize units).
// The reader's file position is kept.
size_t readComment(ArchiveReader& reader, char** text, char16_t* wideText = nullptr,
                   size_t wideSize = 0);

// The start dialog's entry: the comment of the archive in the module file.
// Returns a heap copy (delete[]) or null; length gets its size.
char* readArchiveComment(const char* moduleName, size_t* length);
