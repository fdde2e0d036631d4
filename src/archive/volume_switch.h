// Following a multi-volume set: when a volume ends (the driver) or a file's
// packed data runs out in the middle of the file (the packed stream), the
// reader is closed and reopened on the next volume, found by name or, when
// it is missing, asked for.
#pragma once
#include <cstdint>

class ArchiveReader;

// What the packed stream keeps about the part of an entry in the current
// volume: the CRC of the packed bytes read from it (in), and what the part in
// the next volume brings (out).
struct VolumePart {
  uint32_t packedCrc = 0xFFFFFFFFu;
  bool continuesInNextVolume = false;
  uint64_t packedLeft = 0;
  uint64_t archiveSize = 0;
};

// Moves reader to the next volume and reads the block that goes on there:
// the continuation of a split file or service block, else the volume's
// first block. part is null when the driver calls; the packed stream gives
// it to have the finished part's packed CRC checked and to learn the new
// part's size. False when the next volume is not available (the user
// cancelled the prompt; the previous volume is then open again where it
// was) or holds no continuation. A next file that is not an archive ends
// the run (exit code 2).
bool switchToNextVolume(ArchiveReader& reader, VolumePart* part);
