// The file step of the block walk: one file block from its header to the
// finished output (or the decision to leave it alone).
#pragma once
#include <cstdint>

#include "archive/block_format.h"

struct ExtractCommand;
class Extractor;
class ArchiveReader;
struct TimeRecord;

// True to go on with the next block, false to end this archive.
bool extractFileBlock(Extractor& extractor, ExtractCommand& command, ArchiveReader& reader);

// A header time as a calendar record (no time when it is absent).
void headerTimeToRecord(const HeaderTime& time, TimeRecord* record);

// The attributes a folder entry is created with on this system.
uint32_t folderAttributesForSystem(uint32_t attributes);
