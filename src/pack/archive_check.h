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
