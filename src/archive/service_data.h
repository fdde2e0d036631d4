// Service data: the packed contents of the service block the reader has just
// read ("CMT", "ACL", "STM"), unpacked into memory or into a file.
#pragma once
#include <cstddef>
#include <cstdint>

#include "util/strings.h"

class ArchiveReader;
class DiskFile;
class PackedStream;

// Exactly one of memory and file is given. The memory buffer's used count
// becomes the unpacked size. True when the data was unpacked and its CRC
// matched, or when the block has no data.
bool readServiceData(ArchiveReader& reader, GrowBuffer<uint8_t>* memory, DiskFile* file);

// Decodes compressed service data through stream (the LZ decoder hooks in
// here, with a decoder of its own for this one call).
void decodeServiceData(PackedStream& stream, uint32_t destSize, uint8_t formatVersion);
