/*
 * Hands the destination, password, setup parameters, log path and quiet switch to the elevated
 * copy through one ElevatedValues record in a named memory mapping. publishElevatedValues creates
 * and fills the mapping and keeps its handle in g_block, so the mapping lives until
 * withdrawElevatedValues zeroes and closes it. receiveElevatedValues, in the copy, opens the
 * mapping by the name carried in the switch, copies each field into g_options and zeroes the
 * record.
 */
#include "script/elevation.h"

#include <windows.h>
#include <ntsecapi.h>

#include <cstring>

#include "run/run_log.h"
#include "run/run_state.h"
#include "util/strings.h"

namespace {

// A fixed-size record of plain fields, so both processes read the same layout.
struct ElevatedValues {
  char destination[kPathChars];
  char password[kPasswordChars];
  char setupParameters[kPathChars];
  char logPath[kPathChars];
  bool quiet;
};

HANDLE g_block;

// out must hold 80 bytes; the "Local\\" prefix puts the name in the session's own namespace.
void blockName(const char* channel, char* out) {
  copyString(out, "Local\\", 80);
  appendString(out, channel, 80);
}

}  // namespace

bool publishElevatedValues(const char* folder, char* sw, size_t swSize) {
  // Any earlier block is wiped first, so at most one is live.
  withdrawElevatedValues();
  unsigned char random[16];
  if (!RtlGenRandom(random, sizeof random)) return false;
  char channel[64];
  // The name is the prefix, the process id as 8 hex digits and 32 hex digits from the random
  // bytes: 48 characters, which fits in channel.
  formatString(channel, "VylSFX-%08x-", static_cast<unsigned>(GetCurrentProcessId()));
  for (unsigned char b : random) {
    char hex[4];
    formatString(hex, "%02x", b);
    appendString(channel, hex, sizeof channel);
  }
  char name[80];
  blockName(channel, name);
  HANDLE block = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                    sizeof(ElevatedValues), name);
  if (!block) return false;
  // A block of that name made by someone else is not ours to fill.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(block);
    return false;
  }
  auto* values = static_cast<ElevatedValues*>(MapViewOfFile(block, FILE_MAP_WRITE, 0, 0, 0));
  if (!values) {
    CloseHandle(block);
    return false;
  }
  copyString(values->destination, folder, sizeof values->destination);
  copyString(values->password, g_options.password, sizeof values->password);
  copyString(values->setupParameters, g_options.setupParameters, sizeof values->setupParameters);
  // The log as the full path this run writes to: the copy starts elsewhere.
  copyString(values->logPath, runLogPath(), sizeof values->logPath);
  values->quiet = g_options.quiet;
  UnmapViewOfFile(values);
  // The handle stays open: the mapping exists only while some handle to it does, and the copy must
  // be able to open it.
  g_block = block;
  copyString(sw, "-el:", swSize);
  appendString(sw, channel, swSize);
  return true;
}

void withdrawElevatedValues() {
  if (!g_block) return;
  // The block is mapped again only to zero it before closing.
  if (void* view = MapViewOfFile(g_block, FILE_MAP_WRITE, 0, 0, 0)) {
    SecureZeroMemory(view, sizeof(ElevatedValues));
    UnmapViewOfFile(view);
  }
  CloseHandle(g_block);
  g_block = nullptr;
}

bool receiveElevatedValues() {
  if (!g_options.elevationChannel[0]) return false;
  char name[80];
  blockName(g_options.elevationChannel, name);
  HANDLE block = OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name);
  if (!block) return false;
  auto* values = static_cast<ElevatedValues*>(MapViewOfFile(block, FILE_MAP_WRITE, 0, 0, 0));
  bool ok = false;
  if (values) {
    // Each text is ended inside its own field whatever the block holds.
    values->destination[sizeof values->destination - 1] = 0;
    values->password[sizeof values->password - 1] = 0;
    values->setupParameters[sizeof values->setupParameters - 1] = 0;
    values->logPath[sizeof values->logPath - 1] = 0;
    copyString(g_options.destination, values->destination, sizeof g_options.destination);
    copyString(g_options.password, values->password, sizeof g_options.password);
    copyString(g_options.setupParameters, values->setupParameters,
               sizeof g_options.setupParameters);
    copyString(g_options.logPath, values->logPath, sizeof g_options.logPath);
    // Quiet can only be switched on here, and it also sets silentMode to 1.
    if (values->quiet) {
      g_options.quiet = true;
      g_options.silentMode = 1;
    }
    // Zeroed after reading, so the password does not stay in the block.
    SecureZeroMemory(values, sizeof(ElevatedValues));
    UnmapViewOfFile(values);
    ok = true;
  }
  CloseHandle(block);
  return ok;
}
