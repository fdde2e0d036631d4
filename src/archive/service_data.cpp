#include "archive/service_data.h"

#include "archive/archive_reader.h"
#include "extract/extractor.h"
#include "run/exit_state.h"
#include "unpack/lz_decoder.h"

#include <new>

namespace {
constexpr uint32_t kMaxServiceDataInMemory = 256u << 20;
}  // namespace

void decodeServiceData(PackedStream& stream, uint32_t destSize, uint8_t formatVersion) {
  // Each block gets a decoder of its own: service data never continues a
  // solid stream.
  LzDecoder* decoder = new (std::nothrow) LzDecoder(&stream);
  if (decoder == nullptr || !decoder->valid() || !decoder->setWindow()) failNoMemory();
  decoder->destSize = destSize;
  decoder->decodeFile(formatVersion, false);
  delete decoder;
}

bool readServiceData(ArchiveReader& reader, GrowBuffer<uint8_t>* memory, DiskFile* file) {
  const ServiceHeader& h = reader.serviceHeader;
  if (reader.computedHeaderCrc != h.checksum) {
    setExitCode(3);
    return false;
  }
  if (h.method < kMethodStore || h.method > kMethodBest || h.formatVersion > kFormatVersion36)
    return false;
  if (h.packedLow == 0 && !(h.flags & kFileSplitAfter)) return true;

  PackedStream& stream = reader.serviceStream;
  stream.resetStream();
  if (memory) {
    memory->free();
    // The size comes from the archive. Service data held in memory is a
    // comment or a security descriptor; a size beyond any sane one is
    // treated as damage instead of an attempt to allocate it.
    if (h.unpackedLow > kMaxServiceDataInMemory) return false;
    memory->grow(h.unpackedLow);
    stream.setMemoryOutput(memory->data, h.unpackedLow);
  }
  if (h.flags & kFileEncrypted) {
    if (!reader.options.password[0] || h.formatVersion < kFormatVersion29) return false;
    stream.setCipher(h.formatVersion, reader.options.password,
                     (h.flags & kFileSalt) ? h.salt : nullptr, h.formatVersion >= kFormatVersion36);
  }
  stream.packedLeft = h.packedLow;
  stream.showProgress = false;
  stream.setFiles(&reader, file);
  stream.continuesInNextVolume = (h.flags & kFileSplitAfter) != 0;
  stream.packedCrcHeader = &h;

  if (h.method == kMethodStore) {
    copyStored(stream, h.unpackedLow);
  } else {
    decodeServiceData(stream, h.unpackedLow, h.formatVersion);
  }
  if (stream.unpackedCrc != ~h.dataCrc) {
    setExitCode(3);
    if (memory) memory->free();
    return false;
  }
  return true;
}
