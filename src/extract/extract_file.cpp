#include "extract/extract_file.h"

#include <cstring>

#include "archive/archive_reader.h"
#include "extract/disk_file.h"
#include "extract/extractor.h"
#include "extract/output_file.h"
#include "extract/permissions.h"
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
// Below this a file goes out in a write or two: reserving gains nothing and
// costs calls per file.
constexpr uint64_t kReserveMinimum = 0x10000;
// Setting the length ahead reserves the space on Windows; POSIX file
// systems only give the file a hole the writes fill, for four calls.
#ifdef _WIN32
constexpr bool kLengthReserves = true;
#else
constexpr bool kLengthReserves = false;
#endif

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

// What happens to an entry's data.
enum class DataStep {
  Skip,         // not read: the walk goes on at the next block
  Extract,      // unpacked into the output file, CRC checked
  PassThrough,  // unpacked to nowhere and unchecked: in a solid archive the
                // entries after it need its bytes in the decoder's window
};

// The entry's names as the walk uses them: the 8-bit one (taken from the
// UTF-16 one when that converts to a valid name) and the UTF-16 one, both
// made safe relative paths.
struct EntryNames {
  char name[kPathChars];
  char16_t wideName[kPathChars];
  bool useWide;
};

// Makes the names; true when the entry matches the command's mask.
bool makeEntryNames(FileHeader& h, const ExtractCommand& command, EntryNames& n) {
  oemToAnsi(h.name, h.name, sizeof h.name);
  copyBounded(n.name, sizeof n.name, h.name);
  n.wideName[0] = 0;

  bool matched = matchMask(command.fileMask, n.name);
  n.useWide = (h.flags & kFileUnicodeName) != 0;
  if (n.useWide) {
    makeSafeRelativePathW(h.wideName, n.wideName);
    // A bare ".." would name the destination's parent: it goes, as it does
    // from the 8-bit name.
    if (n.wideName[0] == u'.' && n.wideName[1] == u'.' && n.wideName[2] == 0) n.wideName[0] = 0;
    char converted[kPathChars];
    if (wideToAnsi(n.wideName, converted, sizeof converted) && isValidFileName(converted))
      copyBounded(n.name, sizeof n.name, converted);
  }
  makeSafeRelativePath(n.name, n.name);
  if (command.flatNames) {
    // The name parts are what is left of safe paths, so they stay inside
    // the destination too.
    const char* part = pointToName(n.name);
    std::memmove(n.name, part, std::strlen(part) + 1);
    const char16_t* widePart = pointToNameW(n.wideName);
    size_t units = 0;
    while (widePart[units]) units++;
    std::memmove(n.wideName, widePart, (units + 1) * sizeof(char16_t));
  }
  return matched;
}

// An encrypted entry needs the password; the first one asks for it. False
// when none was given: the archive ends.
bool obtainPassword(Extractor& ex, const FileHeader& h, const char* name) {
  if (!(h.flags & kFileEncrypted) || ex.filePassword[0]) return true;
  if (askPassword(1, name, ex.filePassword, sizeof ex.filePassword) && ex.filePassword[0])
    return true;
  appendErrorLine(loadText(MsgWrongPassword), name);
  return false;
}

void makeDestinationNames(Extractor& ex, const ExtractCommand& command, const EntryNames& n) {
  copyBounded(ex.destName, sizeof ex.destName, command.destinationPrefix);
  concatBounded(ex.destName, sizeof ex.destName, n.name);
  ex.wideDestName[0] = 0;
  if (n.useWide) {
    if (command.wideDestinationPrefix[0])
      copyBoundedW(ex.wideDestName, kPathChars, command.wideDestinationPrefix);
    else
      ansiToWide(command.destinationPrefix, ex.wideDestName, kPathChars);
    concatBoundedW(ex.wideDestName, kPathChars, n.wideName);
  }
  // The stored path's folders become the system's; the UTF-16 name is only
  // used where the system takes '\' itself.
  toNativeSeparators(ex.destName);
}

// Encryption older than version 29 is a different cipher, which the module
// does not have: such entries are unsupported, not "wrong password".
bool methodSupported(const FileHeader& h) {
  if (h.formatVersion != kFormatVersion29 && h.formatVersion != kFormatVersion36 &&
      h.method != kMethodStore)
    return false;
  return !((h.flags & kFileEncrypted) && h.formatVersion < kFormatVersion29);
}

void extractFolder(Extractor& ex, ExtractCommand& command, const FileHeader& h,
                   const EntryTimes& times, uint32_t unixMode) {
  const char16_t* wideDest = ex.wideDestName[0] ? ex.wideDestName : nullptr;
  if (outputNameRefused(ex.destName, wideDest)) {
    reportError(ex.archiveName, loadText(MsgCannotCreateFolder), ex.destName);
    setExitCode(9);
    return;
  }
  ex.entriesProcessed++;
  uint32_t folderAttributes = folderAttributesForSystem(h.attributes);
  if (makeDirectory(ex.destName, wideDest, folderAttributes) == 0) {
    ex.lastEntryExtracted = true;
  } else if (isFolderAttribute(getAttributes(ex.destName, wideDest))) {
    // Already there (its files came first, or an earlier run made it): it
    // takes the entry's attributes.
    setAttributes(ex.destName, wideDest, folderAttributes);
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
  if (ex.lastEntryExtracted) {
    setFileTimes(ex.destName, &times.modified, &times.created, &times.accessed);
    if (unixMode) applyFolderPermissions(ex.destName, unixMode);
  }
}

// Creates the output under the overwrite policy. A name the system refuses
// gets its invalid characters replaced and one more try. True when the
// output is open for writing.
bool openOutput(Extractor& ex, ExtractCommand& command, const FileHeader& h, DiskFile& output) {
  bool skipped = false;
  if (createOutputFile(command, &output, ex.destName, h.dosTime, h.unpackedSize, &skipped,
                       command.overwriteMode, ex.wideDestName))
    return true;
  if (skipped) return false;
  reportError(ex.archiveName, loadText(MsgCannotCreate), ex.destName);
  setExitCode(9);
  if (isValidFileName(ex.destName)) return false;
  replaceInvalidChars(ex.destName);
  makePath(ex.destName, nullptr, true);
  if (createOutputFile(command, &output, ex.destName, h.dosTime, h.unpackedSize, nullptr,
                       command.overwriteMode, nullptr))
    return true;
  reportError(ex.archiveName, loadText(MsgCannotCreate), ex.destName);
  return false;
}

void reserveOutputSpace(ArchiveReader& reader, const FileHeader& h, DiskFile& output) {
  if (kLengthReserves && !reader.brokenHeader && h.unpackedSize >= kReserveMinimum &&
      h.unpackedSize / kReserveRatio < h.packedSize &&
      (h.unpackedSize < kReserveAlways || uint64_t(reader.file.length()) > h.packedSize))
    output.setLength(h.unpackedSize);
}

// Unpacks the entry's data (Extract or PassThrough) and leaves the reader at
// the next block. An extracted file whose CRC matched gets its times and
// attributes and is closed; one that failed stays open, and deleting the
// output object deletes it.
void unpackEntryData(Extractor& ex, ArchiveReader& reader, const FileHeader& h, DiskFile& output,
                     DataStep step, const char* name, const EntryTimes& times,
                     uint32_t unixMode) {
  const bool extract = step == DataStep::Extract;
  if (extract) {
    if (output.isDevice()) failWrite(ex.destName);
    ex.entriesProcessed++;
  }
  PackedStream& stream = ex.unpacker.stream;
  stream.destination = &output;
  stream.noOutput = !extract;
  stream.noChecksum = !extract;
  if (extract) reserveOutputSpace(reader, h, output);
  output.deleteIfIncomplete = true;

  // The part of a file that began in an earlier volume is not unpacked here.
  bool crcMatched = true;
  if (!(h.flags & kFileSplitBefore))
    crcMatched = ex.unpacker.unpack(reader, h, h.packedSize, h.unpackedSize, ex.filePassword);
  if (reader.file.isOpen()) reader.skipToNextBlock();
  if (!extract) return;

  if (!crcMatched) {
    bool encrypted = (h.flags & kFileEncrypted) != 0;
    reportError(ex.archiveName, loadText(encrypted ? MsgEncryptedCrcFailed : MsgCrcFailed), name);
    setExitCode(3);
    return;
  }
  // Data that ended before the declared size leaves no reserved space
  // behind it: the file is as long as what was decoded.
  if (stream.unpackedWritten < h.unpackedSize) output.truncateHere();
  output.setTimes(&times.modified, &times.created, &times.accessed);
  // A Unix host's mode takes the place of the attributes where the system
  // has permission bits.
  const bool modeApplied = unixMode && applyFilePermissions(output.handle, unixMode);
  output.close();
  if (!modeApplied) output.setAttributes(h.attributes);
  ex.lastEntryExtracted = true;
}

// True to go on with the next block. A skipped entry's data is stepped over.
bool finishEntry(Extractor& ex, ArchiveReader& reader, DataStep step) {
  if (ex.unpacker.stream.stopArchive || !reader.file.isOpen()) return false;
  if (step == DataStep::Skip) reader.skipToNextBlock();
  return true;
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

  EntryNames names;
  bool matched = makeEntryNames(h, command, names);
  if (reader.fileIsVolumeLabel()) {
    reader.skipToNextBlock();
    return true;
  }
  if (h.flags & kFileOldVersion) matched = false;
  const uint32_t unixMode = h.hostSystem == kHostUnix ? h.attributes : 0;
  reader.normaliseFileAttributes();
  ex.unpacker.stream.continuesInNextVolume = (h.flags & kFileSplitAfter) != 0;
  ex.unpacker.stream.stopArchive = false;
  reader.file.seek(reader.nextBlockPosition - h.packedSize, SeekStart);

  const bool passThrough = !matched && reader.isSolid;
  if (!matched && !passThrough) return finishEntry(ex, reader, DataStep::Skip);
  if (!showProgressLine(names.name, passThrough)) return false;
  if (!obtainPassword(ex, h, names.name)) return false;
  makeDestinationNames(ex, command, names);

  bool extract = !passThrough && !(h.flags & kFileSplitBefore);
  if (!methodSupported(h)) {
    reportError(ex.archiveName, loadText(MsgUnknownMethod), names.name);
    extract = false;
    setExitCode(1);
  }
  EntryTimes times;
  entryTimes(h, command, &times);
  if (reader.fileIsDirectory()) {
    if (extract && !command.flatNames) extractFolder(ex, command, h, times, unixMode);
    return true;
  }

  DiskFile* output = allocateObject<DiskFile>();
  if (extract) extract = openOutput(ex, command, h, *output);
  const DataStep step =
      extract ? DataStep::Extract : reader.isSolid ? DataStep::PassThrough : DataStep::Skip;
  if (step != DataStep::Skip) unpackEntryData(ex, reader, h, *output, step, names.name, times, unixMode);
  delete output;  // deletes an output still open (CRC failure)
  return finishEntry(ex, reader, step);
}
