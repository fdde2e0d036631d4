// Service data: every service block of the input archive is unpacked into
// memory the way comments and security descriptors are, and what an "ACL"
// or "STM" block holds goes through the checks the Windows module makes
// before handing it to the system (portable, no system calls).
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/archive_reader.h"
#include "extract/extractor.h"
#include "extract/ntfs_data.h"
#include "extract/service_data.h"
#include "fuzz_support.h"
#include "unpack/crc32.h"
#include "util/strings.h"

namespace {

void serviceBlocks(const char* path) {
  ExtractCommand command;
  copyString(command.archiveName, path, sizeof command.archiveName);
  copyString(command.password, kFuzzPassword, sizeof command.password);
  ArchiveReader reader(&command);
  if (!reader.openArchiveFile(path, nullptr)) return;
  for (int blocks = 0; blocks < 10000 && reader.readBlockHeader(); blocks++) {
    if (reader.currentType == BlockService) {
      const ServiceHeader& h = reader.serviceHeader;
      GrowBuffer<uint8_t> bytes;
      const bool isAcl = std::strcmp(h.name, kServiceSecurity) == 0;
      const bool isStream = std::strcmp(h.name, kServiceStream) == 0;
      if (readServiceData(reader, &bytes, nullptr)) {
        // Never more than the header declared.
        if (bytes.used > h.unpackedLow) std::abort();
        if (isAcl) securityDescriptorIsSound(bytes.data, bytes.used);
      }
      bytes.free();
      if (isStream && reader.file.isOpen()) {
        char16_t out[kPathChars];
        for (const char16_t* target : {u"C:\\dest\\a.txt", u"a", u""}) {
          if (buildStreamPath(target, h.extraData, h.extraSize, out)) {
            size_t n = 0;
            while (n < kPathChars && out[n]) n++;
            if (n == kPathChars) std::abort();
          }
        }
      }
    }
    if (!reader.file.isOpen()) break;
    reader.skipToNextBlock();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  buildCrcTable();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in = fuzzFolder() + "/service.vyl";
  if (!writeFuzzFile(in, data, size)) return 0;
  beginFuzzInput();
  runToEnd([&] { serviceBlocks(in.c_str()); });
  return 0;
}
