// The archive as the module meets it: the input is the archive file (or an
// installer: anything before the archive is skipped as the module does).
// The headers are walked as a lister does, the comment is read as the start
// dialog does, and then everything is extracted into a folder in memory,
// with the password the seeds were made with.
#include <cstdio>
#include <cstring>

#include "archive/archive_reader.h"
#include "extract/extractor.h"
#include "extract/service_data.h"
#include "fuzz_support.h"
#include "run/exit_state.h"
#include "unpack/crc32.h"
#include "util/strings.h"

namespace {

void walkHeaders(const char* path) {
  ExtractCommand command;
  copyString(command.archiveName, path, sizeof command.archiveName);
  copyString(command.password, kFuzzPassword, sizeof command.password);
  ArchiveReader reader(&command);
  if (!reader.openArchiveFile(path, nullptr)) return;
  char* text = nullptr;
  char16_t wide[512];
  size_t length = readComment(reader, &text, wide, sizeof wide / sizeof wide[0]);
  if (text) {
    // The whole text is there and terminated where the length says.
    if (std::strlen(text) > length) __builtin_trap();
    delete[] text;
  }
  for (int blocks = 0; blocks < 100000 && reader.readBlockHeader(); blocks++) {
    if (reader.currentType == BlockFile) reader.normaliseFileAttributes();
    reader.skipToNextBlock();
  }
}

void extractEverything(const char* path, const std::string& dest) {
  ExtractCommand command;
  copyString(command.archiveName, path, sizeof command.archiveName);
  copyString(command.password, kFuzzPassword, sizeof command.password);
  copyString(command.destinationPrefix, (dest + "/").c_str(), sizeof command.destinationPrefix);
  command.overwriteMode = 1;
  Extractor extractor;
  extractAll(extractor, command);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  buildCrcTable();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& base = fuzzFolder();
  const std::string in = base + "/setup.vyl";
  const std::string dest = base + "/dest";
  if (!writeFuzzFile(in, data, size)) return 0;
  emptyFuzzFolder(dest);
  beginFuzzInput();
  runToEnd([&] { walkHeaders(in.c_str()); });
  beginFuzzInput();
  runToEnd([&] { extractEverything(in.c_str(), dest); });
  emptyFuzzFolder(dest);
  return 0;
}
