#include "extract/output_file.h"

#include <cstdio>
#include <cstring>

#include "extract/disk_file.h"
#include "extract/extractor.h"
#include "run/exit_state.h"
#include "ui/prompts.h"
#include "util/file_system.h"
#include "util/paths.h"
#include "util/strings.h"

namespace {

bool hasSeparator(const char* s) {
  for (; *s; s++)
    if (*s == '\\' || *s == '/') return true;
  return false;
}

}  // namespace

bool outputNameRefused(const char* name, const char16_t* wideName) {
  return isReservedOutputName(name, wideName) || linkOnPath(name, wideName);
}

bool createOutputFile(ExtractCommand& command, DiskFile* output, char* name, uint32_t dosTime,
                      uint64_t unpackedSize, bool* skipped, int mode, char16_t* wideName) {
  (void)command;
  if (skipped) *skipped = false;
  auto wide = [&]() -> const char16_t* { return wideName && wideName[0] ? wideName : nullptr; };
  bool shortNameTried = false;
  bool replacing = false;  // an existing file is to be replaced
  // The usual case first: nothing of that name yet. A create that may only
  // make a new file answers that in one call; anything already there (or a
  // folder still missing) takes the full way below.
  // A link in the last part makes that create fail, and the full way then
  // refuses it: only the folders need looking at here.
  if (output) {
    if (isReservedOutputName(name, wide()) || linkOnPath(name, wide(), false)) return false;
    if (output->create(name, wide(), true)) return true;
  }
  for (;;) {
    // Checked before anything is opened, and again for a new name.
    if (outputNameRefused(name, wide())) return false;
    if (!fileExists(name, wide())) break;
    if (!shortNameTried) {
      shortNameTried = true;
      if (resolveShortNameClash(name, wide())) continue;
    }
    if (mode == 2) {
      if (skipped) *skipped = true;
      return false;
    }
    if (mode == 1) {
      replacing = true;
      break;
    }
    char asked[kPathChars];
    copyString(asked, name, sizeof asked);
    char answer = 0;
    askReplace(&answer, asked, sizeof asked, uint32_t(unpackedSize), dosTime);
    if (answer == 'Y') {
      replacing = true;
      break;
    }
    if (answer == 'N') {
      if (skipped) *skipped = true;
      return false;
    }
    if (answer == 'R') {
      if (!hasSeparator(asked)) {
        // A bare name keeps the file in the folder it was asked about.
        char* namePart = const_cast<char*>(pointToName(name));
        size_t folder = size_t(namePart - name);
        copyString(namePart, asked, kPathChars - folder);
      } else {
        copyString(name, asked, kPathChars);
      }
      if (wideName) wideName[0] = 0;
      continue;
    }
    if (answer == 'C') fatalError(255);
    // Anything else: ask again.
  }
  if (output && output->create(name, wide(), !replacing)) return true;
  clearAttributes(name, wide());
  makePath(name, wide(), true);
  if (output) return output->create(name, wide(), !replacing);
  return deleteFile(name, wide());
}

bool resolveShortNameClash(const char* name, const char16_t* wideName) {
  FindData found;
  if (!findSingle(name, wideName, &found)) return false;
  if (!found.name[0] || !found.shortName[0]) return false;
  if (compareNoCase(pointToName(found.name), found.shortName) == 0) return false;
  if (compareNoCase(pointToName(name), found.shortName) != 0) return false;

  char temp[kPathChars];
  copyString(temp, found.name, sizeof temp);
  char* tempName = const_cast<char*>(pointToName(temp));
  size_t room = sizeof temp - size_t(tempName - temp);
  bool free = false;
  for (int n = 0; n < 10000; n += 123) {
    formatBounded(tempName, room, "rtmp%d", n);
    if (!fileExists(temp, nullptr)) {
      free = true;
      break;
    }
  }
  if (!free) return false;
  if (std::rename(found.name, temp) != 0) return false;
  DiskFile placeholder;
  bool created = false;
  if (!fileExists(name, nullptr)) created = placeholder.create(name, nullptr);
  std::rename(temp, found.name);
  if (created) {
    placeholder.close();
    deleteFile(name, nullptr);
  }
  return true;
}
