#include "extract/extract_file.h"

#include <cstring>

#include "archive/archive_reader.h"
#include "extract/disk_file.h"
#include "extract/extractor.h"
#include "extract/output_file.h"
#include "run/allocate.h"
#include "run/exit_state.h"
#include "ui/messages.h"
#include "ui/pane.h"
#include "ui/prompts.h"
#include "util/file_system.h"
#include "util/paths.h"
#include "util/strings.h"

namespace {


// Output space is reserved only for plausible sizes (a hostile header must
// not make us allocate disk space for data that is not there).
constexpr uint64_t kReserveRatio = 2048;
constexpr uint64_t kReserveAlways = 100000000;

// The bounded copies of util/strings.h in this file's argument order.
void copyBounded(char* out, size_t outSize, const char* in) { copyString(out, in, outSize); }
void copyBoundedW(char16_t* out, size_t outSize, const char16_t* in) { copyWide(out, in, outSize); }
void concatBounded(char* out, size_t outSize, const char* in) { appendString(out, in, outSize); }
void concatBoundedW(char16_t* out, size_t outSize, const char16_t* in) { appendWide(out, in, outSize); }

struct EntryTimes {
  TimeRecord modified, created, accessed;
};

void entryTimes(const FileHeader& h, const ExtractCommand& command, EntryTimes* t) {
  headerTimeToRecord(h.times[TimeModified], &t->modified);
  headerTimeToRecord(h.times[TimeCreated], &t->created);
  headerTimeToRecord(h.times[TimeAccessed], &t->accessed);
  if (!command.restoreModified) t->modified = TimeRecord{};
  if (!command.restoreCreated) t->created = TimeRecord{};
  if (!command.restoreAccessed) t->accessed = TimeRecord{};
}

}  // namespace

void headerTimeToRecord(const HeaderTime& time, TimeRecord* record) {
  *record = TimeRecord{};
  if (!time.present) return;
  timeFromMsDos(record, time.dosTime);
  // The fraction may pass a whole second (the "+1 s" bit); the conversion
  // to a file time adds it as it is.
  record->fraction = time.extra100ns;
}

bool extractFileBlock(Extractor& ex, ExtractCommand& command, ArchiveReader& reader) {
  FileHeader& h = reader.fileHeader;
  ex.lastEntryExtracted = false;
  if (ex.signatureSeen) return false;

  oemToAnsi(h.name, h.name, sizeof h.name);
  char name[kPathChars];
  char16_t wideName[kPathChars];
  copyBounded(name, sizeof name, h.name);
  wideName[0] = 0;

  bool matched = matchMask(command.fileMask, name);
  bool useWide = (h.flags & kFileUnicodeName) != 0;
  if (useWide) {
    makeSafeRelativePathW(h.wideName, wideName);
    // A bare ".." would name the destination's parent: it goes, as it does
    // from the 8-bit name.
    if (wideName[0] == u'.' && wideName[1] == u'.' && wideName[2] == 0) wideName[0] = 0;
    char converted[kPathChars];
    if (wideToAnsi(wideName, converted, sizeof converted) && isValidFileName(converted))
      copyBounded(name, sizeof name, converted);
  }
  makeSafeRelativePath(name, name);

  if (reader.fileIsVolumeLabel()) {
    reader.skipToNextBlock();
    return true;
  }
  if (h.flags & kFileOldVersion) matched = false;
  reader.normaliseFileAttributes();
  ex.continuesInNextVolume = (h.flags & kFileSplitAfter) != 0;
  ex.stopArchive = false;
  reader.seek(reader.nextBlockPosition - h.packedSize, SeekStart);

  bool testOnly = false, doExtract = false, skipSolid = false;
  bool crcFailed = false;
  DiskFile* output = nullptr;

  if (!matched) {
    skipSolid = reader.isSolid;
    if (!skipSolid) goto finish;
  }

  if (!showProgressLine(name, skipSolid)) return false;

  if ((h.flags & kFileEncrypted) && !ex.filePassword[0]) {
    if (!askPassword(1, name, ex.filePassword, sizeof ex.filePassword) || !ex.filePassword[0]) {
      appendErrorLine(loadText(MsgWrongPassword), name);
      return false;
    }
  }

  copyBounded(ex.destName, sizeof ex.destName, command.destinationPrefix);
  concatBounded(ex.destName, sizeof ex.destName, name);
  ex.wideDestName[0] = 0;
  if (useWide) {
    if (command.wideDestinationPrefix[0])
      copyBoundedW(ex.wideDestName, kPathChars, command.wideDestinationPrefix);
    else
      ansiToWide(command.destinationPrefix, ex.wideDestName, kPathChars);
    concatBoundedW(ex.wideDestName, kPathChars, wideName);
  }
  // The stored path's folders become the system's; the UTF-16 name is only
  // used where the system takes '\' itself.
  toNativeSeparators(ex.destName);

  doExtract = !skipSolid && !(h.flags & kFileSplitBefore);
  // Encryption older than version 29 is a different cipher, which the
  // module does not have: such entries are unsupported, not "wrong password".
  if ((h.formatVersion != kFormatVersion29 && h.formatVersion != kFormatVersion36 &&
       h.method != kMethodStore) ||
      ((h.flags & kFileEncrypted) && h.formatVersion < kFormatVersion29)) {
    reportError(ex.archiveName, loadText(MsgUnknownMethod), name);
    doExtract = false;
    setExitCode(1);
  }

  output = allocateObject<DiskFile>();
  {
    const char16_t* wideDest = ex.wideDestName[0] ? ex.wideDestName : nullptr;
    EntryTimes times;
    entryTimes(h, command, &times);

    if (reader.fileIsDirectory()) {
      if (!doExtract) {
        delete output;
        return true;
      }
      ex.entriesProcessed++;
      uint32_t folderAttributes = folderAttributesForSystem(h.attributes);
      if (makeDirectory(ex.destName, wideDest, folderAttributes) == 0) {
        ex.lastEntryExtracted = true;
      } else {
        uint32_t attrs = getAttributes(ex.destName, wideDest);
        bool existed = fileExists(ex.destName, wideDest);
        if (existed && !isFolderAttribute(attrs)) {
          createOutputFile(command, nullptr, ex.destName, h.dosTime, h.unpackedSize, nullptr,
                           command.overwriteMode, ex.wideDestName);
          wideDest = ex.wideDestName[0] ? ex.wideDestName : nullptr;
        }
        makePath(ex.destName, wideDest, true);
        if (makeDirectory(ex.destName, wideDest, folderAttributes) == 0) {
          ex.lastEntryExtracted = true;
        } else if (existed && isFolderAttribute(getAttributes(ex.destName, wideDest))) {
          setAttributes(ex.destName, wideDest, folderAttributes);
          ex.lastEntryExtracted = true;
        } else {
          reportError(ex.archiveName, loadText(MsgCannotCreateFolder), ex.destName);
          setExitCode(9);
        }
      }
      if (ex.lastEntryExtracted)
        setFileTimes(ex.destName, &times.modified, &times.created, &times.accessed);
      delete output;
      return true;
    }

    if (doExtract) {
      bool skipped = false;
      if (!createOutputFile(command, output, ex.destName, h.dosTime, h.unpackedSize, &skipped,
                            command.overwriteMode, ex.wideDestName)) {
        doExtract = false;
        if (!skipped) {
          reportError(ex.archiveName, loadText(MsgCannotCreate), ex.destName);
          setExitCode(9);
          if (!isValidFileName(ex.destName)) {
            replaceInvalidChars(ex.destName);
            makePath(ex.destName, nullptr, true);
            if (createOutputFile(command, output, ex.destName, h.dosTime, h.unpackedSize,
                                 nullptr, command.overwriteMode, nullptr))
              doExtract = true;
            else
              reportError(ex.archiveName, loadText(MsgCannotCreate), ex.destName);
          }
        }
      }
    }
    if (!doExtract && reader.isSolid) skipSolid = testOnly = doExtract = true;

    if (doExtract) {
      if (!skipSolid) {
        if (!testOnly && output->isDevice()) failWrite(ex.destName);
        ex.entriesProcessed++;
      }
      ex.packedRead = ex.unpackedWritten = 0;
      ex.unpackedCrc = ex.packedCrc = 0xFFFFFFFFu;
      ex.setCipher((h.flags & kFileEncrypted) ? h.formatVersion : 0, ex.filePassword,
                   (h.flags & kFileSalt) ? h.salt : nullptr, h.formatVersion >= kFormatVersion36);
      ex.packedLeft = h.packedSize;
      ex.setFiles(&reader, output);
      ex.noOutput = testOnly;
      ex.noChecksum = skipSolid;

      if (!testOnly && !reader.brokenHeader && h.unpackedSize / kReserveRatio < h.packedSize &&
          (h.unpackedSize < kReserveAlways || uint64_t(reader.length()) > h.packedSize))
        output->setLength(h.unpackedSize);
      output->deleteIfIncomplete = true;

      if (!(h.flags & kFileSplitBefore)) {
        if (h.method == kMethodStore)
          copyStored(ex, h.unpackedSize);
        else
          ex.decodeCompressed(h.unpackedSize, h.formatVersion, (h.flags & kFileSolid) != 0);
      }
      if (reader.isOpen()) reader.skipToNextBlock();

      if (!skipSolid && ex.unpackedCrc != ~h.dataCrc) {
        bool encrypted = (h.flags & kFileEncrypted) != 0;
        reportError(ex.archiveName, loadText(encrypted ? MsgEncryptedCrcFailed : MsgCrcFailed), name);
        crcFailed = true;
        setExitCode(3);
      }
      if (!testOnly && !crcFailed) {
        output->setTimes(&times.modified, &times.created, &times.accessed);
        output->close();
        output->setAttributes(h.attributes);
        ex.lastEntryExtracted = true;
      }
    }
  }
  delete output;  // deletes an output still open (CRC failure)
  output = nullptr;

finish:
  if (ex.stopArchive || !reader.isOpen()) return false;
  if (!doExtract) {
    reader.skipToNextBlock();
    return true;
  }
  return true;
}
