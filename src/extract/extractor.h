// The extraction driver: the module's fixed extraction command and the
// per-run extraction state, and the walk over an archive's blocks.
#pragma once
#include <cstddef>
#include <cstdint>

#include "run/run_state.h"
#include "extract/entry_unpack.h"

class ArchiveReader;

// What one extraction does. The module always extracts everything with the
// stored paths into the current folder and restores times and security.
struct ExtractCommand {
  char command = 'X';                      // 'X' extract with paths, 'T' test
  char fileMask[kPathChars] = "*";         // the module extracts with one mask
  char archiveName[kPathChars] = {};       // the one archive to extract
  char16_t archiveWideName[kPathChars] = {};
  char destinationPrefix[kPathChars] = {};  // empty: the current folder
  char16_t wideDestinationPrefix[kPathChars] = {};
  char password[kPasswordChars] = {};
  bool restoreSecurity = true;
  int restoreModified = 4;
  int restoreCreated = 4;
  int restoreAccessed = 4;
  int overwriteMode = 0;                   // 0 ask, 1 replace, 2 skip existing
  // Every file goes straight into the destination under its name part; no
  // folders are made (the maker's "e"; the module always keeps paths).
  bool flatNames = false;
};

// Per-run extraction state: the unpacker every entry's data passes through
// (its stream, and the run's one LZ decoder that a solid archive carries
// from entry to entry), the current entry's output name and the counters.
class Extractor {
 public:
  Extractor();
  ~Extractor();
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  EntryUnpacker unpacker;
  char archiveName[kPathChars] = {};
  char16_t archiveWideName[kPathChars] = {};
  char filePassword[kPasswordChars] = {};
  bool passwordKnown = false;
  char destName[kPathChars] = {};
  char16_t wideDestName[kPathChars] = {};
  bool lastEntryExtracted = false;
  int entriesProcessed = 0;
  bool signatureSeen = false;
};

// Extracts the module's archive (archivePath) into the current folder.
// The outcome is the exit code and what was written.
void extractArchive(const char* archivePath);

void extractAll(Extractor& extractor, ExtractCommand& command);
void extractOneArchive(Extractor& extractor, ExtractCommand& command);
// One block: the header read returned headerSize (0 at the end or on
// failure). True to go on with the next block.
bool extractBlock(Extractor& extractor, ExtractCommand& command, ArchiveReader& reader,
                  size_t headerSize);
