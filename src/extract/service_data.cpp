#include "extract/service_data.h"

#include <cstring>

#include "archive/archive_reader.h"
#include "extract/disk_file.h"
#include "extract/entry_unpack.h"
#include "extract/extractor.h"
#include "run/allocate.h"
#include "run/exit_state.h"

namespace {
constexpr uint32_t kMaxServiceDataInMemory = 256u << 20;
}  // namespace

bool readServiceData(ArchiveReader& reader, GrowBuffer<uint8_t>* memory, DiskFile* file) {
  const ServiceHeader& h = reader.serviceHeader;
  if (reader.computedHeaderCrc != h.checksum) {
    setExitCode(3);
    return false;
  }
  if (h.method < kMethodStore || h.method > kMethodBest || h.formatVersion > kFormatVersion36)
    return false;
  if (h.packedLow == 0 && !(h.flags & kFileSplitAfter)) return true;
  if ((h.flags & kFileEncrypted) &&
      (!reader.options.password[0] || h.formatVersion < kFormatVersion29))
    return false;

  // Each block gets an unpacker (and so a decoder) of its own: service data
  // never continues a solid stream.
  EntryUnpacker* unpacker = allocateObject<EntryUnpacker>();
  PackedStream& stream = unpacker->stream;
  if (memory) {
    memory->free();
    // The size comes from the archive. Service data held in memory is a
    // comment or a security descriptor; a size beyond any sane one is
    // treated as damage instead of an attempt to allocate it; below that the
    // buffer grows with the bytes actually decoded.
    if (h.unpackedLow > kMaxServiceDataInMemory) {
      delete unpacker;
      return false;
    }
    stream.setGrowingOutput(memory, h.unpackedLow);
  }
  stream.showProgress = false;
  stream.destination = file;
  bool crcMatched = unpacker->unpack(reader, h, h.packedLow, h.unpackedLow, reader.options.password);
  delete unpacker;
  if (!crcMatched) {
    setExitCode(3);
    if (memory) memory->free();
    return false;
  }
  return true;
}

size_t readComment(ArchiveReader& reader, char** text, char16_t* wideText, size_t wideSize) {
  *text = nullptr;
  if (wideText && wideSize) wideText[0] = 0;
  if (!reader.hasComment) return 0;
  uint64_t saved = reader.file.tell();
  size_t result = 0;
  if (reader.mainHeader.flags & kMainOldComment) {
    // The old comment block's text is packed in a way this module does not
    // decode: such archives show no comment.
    reader.file.seek(uint64_t(reader.archiveStart) + kFirstBlockOffset, SeekStart);
    uint8_t oldHeader[kOldCommentHeaderSize];
    reader.file.read(oldHeader, sizeof oldHeader);
  } else {
    reader.file.seek(uint64_t(reader.archiveStart) + kMarkerSize + reader.mainHeader.headerLength,
                     SeekStart);
    GrowBuffer<uint8_t> bytes;
    if (reader.findServiceBlock(kServiceComment) && readServiceData(reader, &bytes, nullptr) &&
        bytes.used > 0) {
      if (reader.serviceHeader.attributes & kCommentUtf16) {
        size_t units = bytes.used / 2;
        char16_t* wide = allocateArray<char16_t>(units + 1);
        char* ansi = allocateArray<char>(units * 4 + 1);
        for (size_t i = 0; i < units; i++) wide[i] = char16_t(getLe16(bytes.data + 2 * i));
        wide[units] = 0;
        wideToAnsi(wide, ansi, units * 4 + 1);
        result = std::strlen(ansi);
        if (wideText && wideSize) {
          size_t n = 0;
          for (; n < units && wide[n] && n + 1 < wideSize; n++) wideText[n] = wide[n];
          wideText[n] = 0;
        }
        delete[] wide;
        if (result) {
          *text = ansi;
        } else {
          delete[] ansi;
        }
      } else {
        char* ansi = allocateArray<char>(bytes.used + 1);
        std::memcpy(ansi, bytes.data, bytes.used);
        ansi[bytes.used] = 0;
        result = bytes.used;
        if (wideText && wideSize) ansiToWide(ansi, wideText, wideSize);
        *text = ansi;
      }
    }
    bytes.free();
  }
  if (reader.file.isOpen()) reader.file.seek(saved, SeekStart);
  return result;
}

char* readArchiveComment(const char* moduleName, size_t* length) {
  resetExitState();
  *length = 0;
  ArchiveReader reader(nullptr);
  char* text = nullptr;
  if (reader.openArchiveFile(moduleName, nullptr)) *length = readComment(reader, &text);
  if (*length == 0) {
    delete[] text;
    text = nullptr;
  }
  return text;
}

