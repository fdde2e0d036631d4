// "vylpack l" and "vylpack t": listing and testing an archive or installer
// through the module's own reader.
#pragma once
#include <string>

// Exit codes of vylpack, in the spirit of the module's own.
enum PackExit : int {
  PackExitOk = 0,
  PackExitWarning = 1,  // done, but something was left out
  PackExitFatal = 2,    // writing failed, or the archive is damaged
  PackExitCrc = 3,      // "t": an entry's data does not match its CRC
  PackExitOpen = 6,     // an input or the archive cannot be found or read
  PackExitUsage = 7,    // bad command line
  PackExitMemory = 8,
  PackExitCreate = 9,   // the archive cannot be created
};

// Prints name, size, packed size, date and attributes of every entry to
// stdout; returns an exit code. password (may be null) opens encrypted
// headers; without it a terminal is asked when the headers need one.
int listArchive(const std::string& path, const char* password = nullptr);

// Decodes every entry and compares its CRC without writing anything; names
// each failing entry on stderr; returns an exit code. Encrypted entries
// need the password (given, or asked once on a terminal).
int testArchive(const std::string& path, const char* password = nullptr);

// "vylpack x" and "vylpack e": what to extract and how.
struct ExtractRequest {
  std::string archive;
  std::string destination;  // empty: the current folder
  bool flat = false;        // "e": name parts only, no folders
  int overwrite = 0;        // 0 ask (on a terminal; else skip), 1 replace, 2 skip
  const char* password = nullptr;  // null: asked on a terminal when needed
};

// Extracts an archive or installer (whatever module is in front) with the
// module's own extraction; nothing of the installer runs. Returns the
// module's exit code (0, 1, 2, 3, 5, 6, 8, 9, 255).
int extractArchiveFiles(const ExtractRequest& request);

// Prints the archive's comment (the installation script) to stdout with
// control characters other than line ends and tabs shown as '?'. Returns
// false when the archive has none.
bool printArchiveComment(const std::string& path);
