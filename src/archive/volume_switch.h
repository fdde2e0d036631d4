// Following a multi-volume set: when a volume ends (the driver) or a file's
// packed data runs out in the middle of the file (the packed stream), the
// reader is closed and reopened on the next volume, found by name or, when
// it is missing, asked for.
#pragma once

class ArchiveReader;
class PackedStream;

// Moves reader to the next volume and reads the block that goes on there:
// the continuation of a split file or service block, else the volume's
// first block. stream is null when the driver calls; otherwise its part
// counters are set for the new part (and the finished part's packed CRC is
// checked first). False when the next volume is not available (the user
// cancelled the prompt; the previous volume is then open again where it
// was) or holds no continuation. A next file that is not an archive ends
// the run (exit code 2).
bool switchToNextVolume(ArchiveReader& reader, PackedStream* stream, char commandChar);
