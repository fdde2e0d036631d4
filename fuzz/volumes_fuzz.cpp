// A volume set: the input is cut at each "VyLvOl" into up to eight volumes,
// written side by side in memory under the names the maker gives them (bit
// 0 of the first byte: the old numbering, set.vyl, set.v00, ...; else
// set.part1.vyl, set.part2.vyl, ...). The rest of the first byte is not
// used. The set is extracted from its first volume, as the module does.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "extract/extractor.h"
#include "fuzz_support.h"
#include "unpack/crc32.h"
#include "util/strings.h"

namespace {

constexpr char kCut[] = "VyLvOl";
constexpr size_t kCutSize = sizeof kCut - 1;
constexpr size_t kMaxVolumes = 8;

std::string volumeName(const std::string& folder, bool oldNumbering, size_t i) {
  char name[64];
  if (oldNumbering)
    i == 0 ? std::snprintf(name, sizeof name, "set.vyl")
           : std::snprintf(name, sizeof name, "set.v%02zu", i - 1);
  else
    std::snprintf(name, sizeof name, "set.part%zu.vyl", i + 1);
  return folder + "/" + name;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  buildCrcTable();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool oldNumbering = data[0] & 1;
  const std::string folder = fuzzFolder() + "/set";
  const std::string dest = fuzzFolder() + "/dest";
  emptyFuzzFolder(folder);
  emptyFuzzFolder(dest);
  const uint8_t* p = data + 1;
  const uint8_t* end = data + size;
  for (size_t i = 0; i < kMaxVolumes && p <= end; i++) {
    const uint8_t* cut = i + 1 < kMaxVolumes
                             ? static_cast<const uint8_t*>(memmem(p, size_t(end - p), kCut, kCutSize))
                             : nullptr;
    const uint8_t* stop = cut ? cut : end;
    if (!writeFuzzFile(volumeName(folder, oldNumbering, i), p, size_t(stop - p))) return 0;
    if (!cut) break;
    p = cut + kCutSize;
  }
  beginFuzzInput();
  runToEnd([&] {
    ExtractCommand command;
    copyString(command.archiveName, volumeName(folder, oldNumbering, 0).c_str(),
               sizeof command.archiveName);
    copyString(command.password, kFuzzPassword, sizeof command.password);
    copyString(command.destinationPrefix, (dest + "/").c_str(), sizeof command.destinationPrefix);
    command.overwriteMode = 1;
    Extractor extractor;
    extractAll(extractor, command);
  });
  emptyFuzzFolder(dest);
  return 0;
}
