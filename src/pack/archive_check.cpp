#include "pack/archive_check.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "archive/archive_reader.h"
#include "archive/volume_switch.h"
#include "crypt/secure_wipe.h"
#include "extract/entry_unpack.h"
#include "extract/extractor.h"
#include "pack/entry_name.h"
#include "run/exit_state.h"
#include "ui/console/console_ui.h"
#include "ui/user_interface.h"
#include "unpack/crc32.h"
#include "util/strings.h"

namespace {

// The module's reader reports through the user seam; in vylpack its lines
// go to stderr and its prompts are answered "cancel" unless a terminal can
// ask.
struct ReaderSession {
  ReaderSession() {
    previous = &userInterface();
    setUserInterface(&console);
    resetExitState();
    buildCrcTable();
  }
  ~ReaderSession() {
    secureWipe(command.password, sizeof(command.password));
    setUserInterface(previous);
  }
  ConsoleUi console;
  UserInterface* previous;
  ExtractCommand command;  // the reader's options; its password is wiped at the end
};

std::string entryName(const FileHeader& h) {
  if ((h.flags & kFileUnicodeName) && h.wideName[0]) return utf16ToUtf8(h.wideName);
  char ansi[kNameChars * 4];
  oemToAnsi(h.name, ansi, sizeof(ansi));
  return ansi;
}

std::string formatTime(const HeaderTime& t) {
  if (!t.present) return "-";
  const uint32_t d = t.dosTime;
  unsigned second = (d & 0x1F) * 2 + t.extra100ns / 10000000;
  char text[32];
  std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u", (d >> 25) + 1980,
                (d >> 21) & 0x0F, (d >> 16) & 0x1F, (d >> 11) & 0x1F, (d >> 5) & 0x3F, second);
  return text;
}

std::string formatAttributes(const FileHeader& h) {
  if (h.hostSystem == kHostUnix) {
    // The mode's permission bits, as "ls -l" shows them.
    std::string s = isDirectoryEntry(h) ? "d" : "-";
    const char* letters = "rwxrwxrwx";
    for (int bit = 8; bit >= 0; bit--) s += (h.attributes >> bit) & 1 ? letters[8 - bit] : '-';
    return s;
  }
  if (h.hostSystem > kHostLastDosLike) return isDirectoryEntry(h) ? "D" : "-";
  const uint32_t a = h.attributes;
  std::string s = ".....";
  if (a & 0x01) s[0] = 'R';
  if (a & 0x02) s[1] = 'H';
  if (a & 0x04) s[2] = 'S';
  if ((a & kDosAttrDirectory) || isDirectoryEntry(h)) s[3] = 'D';
  if (a & kDosAttrArchive) s[4] = 'A';
  return s;
}

// PackExitOk when the archive is open; PackExitOpen when the file cannot be
// read at all, PackExitFatal when it is read but is no archive (or a damaged one).
int openReader(ArchiveReader& reader, ExtractCommand& command, const std::string& path,
               const char* password) {
  copyString(command.archiveName, path.c_str(), sizeof(command.archiveName));
  if (password) copyString(command.password, password, sizeof(command.password));
  if (!reader.file.openOrReport(command.archiveName)) return PackExitOpen;
  reader.file.close();
  return reader.openArchiveFile(command.archiveName, nullptr) ? PackExitOk : PackExitFatal;
}

// At an end block: true when the walk goes on in the next volume (the reader
// is then back at that volume's first block).
bool nextVolume(ArchiveReader& reader) {
  if (!(reader.endHeader.flags & kEndNextVolume)) return false;
  if (!switchToNextVolume(reader, nullptr)) {
    setExitCode(ExitWarning);
    return false;
  }
  reader.file.seek(int64_t(reader.currentBlockPosition), SEEK_SET);
  return true;
}

int finalCode(int fallback) {
  // The reader's own findings (corrupt headers, unexpected ends) count too.
  if (g_exit.code == ExitSuccess) return fallback;
  if (g_exit.code == ExitWarning) return fallback == PackExitOk ? PackExitFatal : fallback;
  return g_exit.code == ExitCrc ? PackExitCrc : PackExitFatal;
}

}  // namespace

int listArchive(const std::string& path, const char* password) {
  ReaderSession session;
  ExtractCommand& command = session.command;
  ArchiveReader reader(&command);
  if (int code = openReader(reader, command, path, password)) return code;
  if (reader.archiveStart) std::printf("Archive at offset %u\n", reader.archiveStart);
  if (reader.hasComment) std::printf("Has a comment\n");
  std::printf("%14s %14s  %-19s  %-5s  %s\n", "Size", "Packed", "Modified", "Attr", "Name");
  uint64_t files = 0, folders = 0, size = 0, packed = 0;
  // A file split across volumes is one line, shown once its last part is
  // read, with the packed sizes of all its parts.
  std::optional<FileHeader> pending;
  uint64_t pendingPacked = 0;
  auto show = [&](const FileHeader& h, uint64_t packedSize) {
    std::printf("%14llu %14llu  %-19s  %-5s  %s\n", (unsigned long long)h.unpackedSize,
                (unsigned long long)packedSize, formatTime(h.times[TimeModified]).c_str(),
                formatAttributes(h).c_str(), entryName(h).c_str());
    if (isDirectoryEntry(h)) {
      folders++;
    } else {
      files++;
      size += h.unpackedSize;
      packed += packedSize;
    }
  };
  while (reader.readBlockHeader()) {
    if (reader.currentType == BlockEnd) {
      if (nextVolume(reader)) continue;
      break;
    }
    if (reader.currentType == BlockFile) {
      const FileHeader& h = reader.fileHeader;
      if (!(h.flags & kFileSplitBefore)) {
        if (pending) show(*pending, pendingPacked);  // its next part never came
        pending.reset();
        if (h.flags & kFileSplitAfter) {
          pending = h;
          pendingPacked = h.packedSize;
        } else {
          show(h, h.packedSize);
        }
      } else if (pending) {
        pendingPacked += h.packedSize;
        if (!(h.flags & kFileSplitAfter)) {
          show(*pending, pendingPacked);
          pending.reset();
        }
      }
      // A part whose start lies in an earlier volume not read here is left
      // out: its name and size belong to that volume's listing.
    }
    reader.skipToNextBlock();
  }
  if (pending) show(*pending, pendingPacked);  // the set ended early
  std::printf("%14llu %14llu  %llu file%s, %llu folder%s\n", (unsigned long long)size,
              (unsigned long long)packed, (unsigned long long)files, files == 1 ? "" : "s",
              (unsigned long long)folders, folders == 1 ? "" : "s");
  return finalCode(PackExitOk);
}

int testArchive(const std::string& path, const char* password) {
  ReaderSession session;
  ExtractCommand& command = session.command;
  command.command = 'T';
  ArchiveReader reader(&command);
  if (int code = openReader(reader, command, path, password)) return code;
  EntryUnpacker unpacker;
  unpacker.stream.noOutput = true;
  unpacker.stream.showProgress = false;
  uint64_t tested = 0, failed = 0, untested = 0;
  bool askedPassword = false;
  while (reader.readBlockHeader()) {
    if (reader.currentType == BlockEnd) {
      if (nextVolume(reader)) continue;
      break;
    }
    if (reader.currentType != BlockFile || isDirectoryEntry(reader.fileHeader)) {
      reader.skipToNextBlock();
      continue;
    }
    const FileHeader& h = reader.fileHeader;
    const std::string name = entryName(h);
    const bool encrypted = (h.flags & kFileEncrypted) != 0;
    // One question for the whole archive, as the module asks.
    if (encrypted && !command.password[0] && !askedPassword) {
      askedPassword = true;
      if (!userInterface().promptPassword(1, name.c_str(), command.password,
                                          sizeof(command.password)))
        command.password[0] = 0;
    }
    const char* why = (h.flags & kFileSplitBefore) ? "it begins in another volume"
                      : (encrypted && !command.password[0])
                          ? "it is encrypted (give the password with -p)"
                          : nullptr;
    if (why) {
      std::fprintf(stderr, "vylpack: cannot test %s: %s\n", name.c_str(), why);
      untested++;
      reader.skipToNextBlock();
      continue;
    }
    reader.file.seek(int64_t(reader.nextBlockPosition - h.packedSize), SEEK_SET);
    if (!unpacker.unpack(reader, h, h.packedSize, h.unpackedSize, command.password)) {
      std::fprintf(stderr, encrypted ? "vylpack: CRC failed in the encrypted file %s (wrong password?)\n"
                                     : "vylpack: CRC failed in %s\n",
                   name.c_str());
      failed++;
    } else {
      tested++;
    }
    if (reader.file.isOpen()) reader.skipToNextBlock();
  }
  std::printf("%llu file%s tested, %llu failed%s\n", (unsigned long long)(tested + failed),
              tested + failed == 1 ? "" : "s", (unsigned long long)failed,
              untested ? (", " + std::to_string(untested) + " not tested").c_str() : "");
  if (failed) return PackExitCrc;
  return finalCode(untested ? PackExitWarning : PackExitOk);
}
