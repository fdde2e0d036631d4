#include "extract/extractor.h"

#include <cstring>
#include <new>

#include "archive/archive_reader.h"
#include "archive/volume_switch.h"
#include "crypt/secure_wipe.h"
#include "extract/extract_file.h"
#include "extract/ntfs.h"
#include "run/allocate.h"
#include "run/exit_state.h"
#include "run/run_state.h"
#include "util/folder_walk.h"
#include "util/paths.h"

Extractor::Extractor() { holdSecret(filePassword, sizeof filePassword); }

Extractor::~Extractor() {
  // The password must not outlive the run in memory.
  releaseSecret(filePassword);
  secureWipe(filePassword, sizeof filePassword);
}

void extractArchive(const char* archivePath) {
  resetExitState();
  ExtractCommand* command = allocateObject<ExtractCommand>();
  size_t n = std::strlen(archivePath);
  if (n >= sizeof command->archiveName) n = sizeof command->archiveName - 1;
  std::memcpy(command->archiveName, archivePath, n);
  command->archiveName[n] = 0;
  holdSecret(command->password, sizeof command->password);
  Extractor* extractor = allocateObject<Extractor>();
  extractAll(*extractor, *command);
  delete extractor;
  releaseSecret(command->password);
  secureWipe(command->password, sizeof command->password);
  delete command;
}

void extractAll(Extractor& extractor, ExtractCommand& command) {
  extractor.unpacker.stream.commandChar = command.command;
  char saved[kPasswordChars];
  std::memcpy(saved, command.password, sizeof saved);
  extractOneArchive(extractor, command);
  std::memcpy(command.password, saved, sizeof saved);
  secureWipe(saved, sizeof saved);
  // Nothing extracted because the user cancelled (a password prompt, say)
  // is a user break, not a warning: leave the slot for the 255 at the end.
  if (extractor.entriesProcessed == 0 && g_state.cancelState == 0) setExitCode(1);
}

void extractOneArchive(Extractor& extractor, ExtractCommand& command) {
  // Everything below the destination is made through descriptors of its
  // verified folders (nothing on Windows, where names are checked instead).
  FolderWalk walk(command.destinationPrefix);
  ArchiveReader* reader = allocateObject<ArchiveReader>(&command);
  const char16_t* wide = command.archiveWideName[0] ? command.archiveWideName : nullptr;
  if (!reader->file.openOrReport(command.archiveName, wide)) {
    setExitCode(6);
    delete reader;
    return;
  }
  if (!reader->openArchive(true)) {
    if (hasExtension(command.archiveName, "vyl")) setExitCode(1);
    delete reader;
    return;
  }
  if (!reader->file.isOpen()) {
    delete reader;
    return;
  }
  std::memcpy(extractor.archiveName, command.archiveName, sizeof extractor.archiveName);
  extractor.unpacker.stream.archiveSize = uint64_t(reader->file.length());
  if (command.password[0]) {
    std::memcpy(extractor.filePassword, command.password, sizeof extractor.filePassword);
    extractor.passwordKnown = true;
  } else {
    extractor.passwordKnown = false;
  }
  extractor.unpacker.stream.continuesInNextVolume = false;
  extractor.lastEntryExtracted = false;
  extractor.signatureSeen = false;
  for (;;) {
    size_t size = reader->readBlockHeader();
    if (!extractBlock(extractor, command, *reader, size)) break;
  }
  delete reader;
}

bool extractBlock(Extractor& extractor, ExtractCommand& command, ArchiveReader& reader,
                  size_t headerSize) {
  if (headerSize == 0) {
    // The volume ended in the middle of an entry (no end block): its
    // continuation is in the next volume.
    if (!extractor.unpacker.stream.continuesInNextVolume) return false;
    if (!switchToNextVolume(reader, nullptr)) {
      setExitCode(1);
      return false;
    }
    extractor.signatureSeen = false;
    return extractBlock(extractor, command, reader, 1);
  }
  switch (reader.currentType) {
    case BlockFile:
      return extractFileBlock(extractor, command, reader);
    case BlockOldAuthenticity:
    case BlockOldSignature:
      extractor.signatureSeen = true;
      reader.skipToNextBlock();
      return true;
    case BlockService:
      if (std::strcmp(reader.serviceHeader.name, kServiceAuthenticity) == 0)
        extractor.signatureSeen = true;
      // Security descriptors and streams belong to the entry just written.
      if (extractor.lastEntryExtracted)
        applyServiceBlock(command, reader, extractor.destName,
                          extractor.wideDestName[0] ? extractor.wideDestName : nullptr);
      if (reader.file.isOpen()) reader.skipToNextBlock();
      return true;
    case BlockEnd:
      if (!(reader.endHeader.flags & kEndNextVolume)) return false;
      if (!switchToNextVolume(reader, nullptr)) {
        setExitCode(1);
        return false;
      }
      extractor.signatureSeen = false;
      // The walk reads the new volume's first block again.
      reader.file.seek(int64_t(reader.currentBlockPosition), SeekStart);
      return true;
    default:
      reader.skipToNextBlock();
      return true;
  }
}
