#include "archive/volume_switch.h"

#include <cstring>

#include "archive/archive_reader.h"
#include "archive/volume_name.h"
#include "run/exit_state.h"
#include "ui/messages.h"
#include "ui/pane.h"
#include "ui/prompts.h"
#include "util/strings.h"

namespace {

// The name after current with the given numbering; false when it does not
// fit (it is then asked for like a missing one).
bool advanceName(const char* current, char* out, bool oldNumbering) {
  copyString(out, current, kPathChars);
  return nextVolumeName(out, kPathChars, oldNumbering);
}

}  // namespace

bool switchToNextVolume(ArchiveReader& reader, VolumePart* counters) {
  const int type = reader.currentType;
  const EntryHeader& header =
      type == BlockService ? static_cast<const EntryHeader&>(reader.serviceHeader)
                           : static_cast<const EntryHeader&>(reader.fileHeader);
  const bool split = (type == BlockFile || type == BlockService) && (header.flags & kFileSplitAfter);

  // A part that goes on carries the CRC of its own packed bytes. A wrong one
  // is worth a line; the file's own CRC at its end decides.
  if (counters != nullptr && split && header.formatVersion >= 20 && header.dataCrc != 0xFFFFFFFFu &&
      counters->packedCrc != ~header.dataCrc)
    reportError(reader.file.name, loadText(MsgPackedCrcFailed), header.name);

  char previous[kPathChars];
  copyString(previous, reader.file.name, sizeof previous);
  const int64_t position = reader.file.tell();
  reader.file.close();

  const bool oldNumbering = (reader.mainHeader.flags & kMainNewNumbering) == 0;
  char next[kPathChars];
  bool named = advanceName(previous, next, oldNumbering);
  bool triedOldName = false;
  for (;;) {
    if (named && reader.file.open(next)) break;
    // A set renamed to the old scheme is taken as it is, without asking;
    // later volumes then follow from that name.
    if (!triedOldName) {
      triedOldName = true;
      char alternative[kPathChars];
      if (advanceName(previous, alternative, true) && reader.file.open(alternative)) {
        copyString(next, alternative, sizeof next);
        break;
      }
    }
    if (!named) copyString(next, previous, sizeof next);
    if (!askNextVolume(next, sizeof next)) {
      reportError(previous, loadText(MsgVolumeAbsent));
      if (reader.file.open(previous)) reader.file.seek(position, SeekStart);
      return false;
    }
    named = next[0] != 0;
  }

  reader.reopenAsVolume(true);
  showVolumeMessage(next);

  const size_t size = split ? reader.findBlockOfType(uint8_t(type)) : reader.readBlockHeader();
  // A truncated or damaged volume: the reader has said what it found.
  if (size == 0) return false;
  if (reader.currentType == BlockFile) {
    reader.normaliseFileAttributes();
    reader.file.seek(int64_t(reader.nextBlockPosition - reader.fileHeader.packedSize), SeekStart);
  }
  if (counters != nullptr) {
    if (type == BlockEnd) {
      counters->continuesInNextVolume = false;
    } else {
      const EntryHeader& part =
          reader.currentType == BlockService ? static_cast<const EntryHeader&>(reader.serviceHeader)
                                             : static_cast<const EntryHeader&>(reader.fileHeader);
      counters->continuesInNextVolume = (part.flags & kFileSplitAfter) != 0;
      counters->packedLeft = part.packedSize;
    }
    counters->archiveSize = uint64_t(reader.file.length());
    counters->packedCrc = 0xFFFFFFFFu;
  }
  return true;
}
