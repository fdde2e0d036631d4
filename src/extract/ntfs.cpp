#include "extract/ntfs.h"

#include <cstring>

#include "archive/archive_reader.h"
#include "archive/block_format.h"
#include "extract/disk_file.h"
#include "extract/extractor.h"
#include "extract/ntfs_data.h"
#include "extract/service_data.h"
#include "run/allocate.h"
#include "run/exit_state.h"
#include "util/file_system.h"
#include "util/strings.h"

namespace {

void applySecurity(ArchiveReader& reader, const char* name, const char16_t* wideName) {
  if (ntMajorVersion() == 0) return;
  GrowBuffer<uint8_t> data;
  if (!readServiceData(reader, &data, nullptr)) {
    data.free();
    return;  // what went wrong is recorded already
  }
  // A descriptor whose parts point outside the data would have the system
  // read past the buffer: such a block is skipped like one that fails.
  if (!securityDescriptorIsSound(data.data, data.used) ||
      !applySecurityDescriptor(name, wideName, data.data, data.used))
    setExitCode(1);
  data.free();
}

void extractStream(ArchiveReader& reader, const char* name, const char16_t* wideName) {
  if (ntMajorVersion() == 0) return;
  char16_t target[kPathChars];
  if (wideName != nullptr && wideName[0] != 0) {
    copyWide(target, wideName, kPathChars);
  } else if (!ansiToWide(name, target, kPathChars)) {
    setExitCode(3);
    return;
  }
  const ServiceHeader& h = reader.serviceHeader;
  char16_t streamPath[kPathChars];
  if (!buildStreamPath(target, h.extraData, h.extraData ? h.extraSize : 0, streamPath)) {
    setExitCode(3);
    return;
  }

  // Writing a stream touches the file: note its attributes and times to put
  // them back, and lift read-only for the while.
  FindData* found = allocateObject<FindData>();
  const bool targetFound = findSingle(name, target, found);
  if (targetFound && (found->attributes & kDosAttrReadOnly))
    setAttributes(name, target, found->attributes & ~kDosAttrReadOnly);

  char streamName[kPathChars];
  wideToAnsi(streamPath, streamName, sizeof streamName);
  DiskFile* stream = allocateObject<DiskFile>();
  if (stream->createOrReport(streamName, streamPath)) {
    stream->deleteIfIncomplete = true;
    if (readServiceData(reader, nullptr, stream)) stream->close();
  }

  if (targetFound) {
    const intptr_t handle = disk_sys::open(name, target, true, true);
    if (handle != kInvalidFileHandle) {
      const uint64_t modified = found->rawModified, created = found->rawCreated,
                     accessed = found->rawAccessed;
      disk_sys::setTimes(handle, modified ? &modified : nullptr, created ? &created : nullptr,
                         accessed ? &accessed : nullptr);
      disk_sys::close(handle);
    }
    setAttributes(name, target, found->attributes);
  }
  // A stream whose data failed is still open here, and so deleted.
  delete stream;
  delete found;
}

}  // namespace

void applyServiceBlock(const ExtractCommand& command, ArchiveReader& reader, const char* name,
                       const char16_t* wideName) {
  const char* block = reader.serviceHeader.name;
  if (std::strcmp(block, kServiceSecurity) == 0) {
    if (command.restoreSecurity) applySecurity(reader, name, wideName);
  } else if (std::strcmp(block, kServiceStream) == 0) {
    extractStream(reader, name, wideName);
  }
}
