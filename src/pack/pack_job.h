// Turning the paths a user names into archive entries and writing them.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pack/archive_writer.h"
#include "pack/pack_platform.h"

struct PackItem {
  std::string sourcePath;   // as the file system knows it
  std::string archiveName;  // '\' separated, relative
  SourceInfo info;
};

// The archive name for a path as the user gave it: separators become '\',
// and what would not be a relative path below the extraction folder goes:
// leading separators, a drive ("C:"), "." and ".." components. Empty when
// nothing remains ("." or "/").
std::string archiveNameForPath(const std::string& path);

struct CollectResult {
  std::vector<PackItem> items;
  std::vector<std::string> warnings;  // entries left out, and why
};

// Every entry for the given paths: folders recursively, their contents in
// name order and before the folder itself (so that a folder's times, set
// when its entry is extracted, are not disturbed by its files). The file
// with identity (skipDevice, skipIndex) — the archive being written — is
// left out. Throws std::runtime_error for a path that does not exist or
// cannot be read.
CollectResult collectItems(const std::vector<std::string>& paths, uint64_t skipDevice,
                           uint64_t skipIndex);

// Writes the items through the writer (directories and streamed files).
// With ntfsData each file is followed by its security descriptor and its
// alternate data streams, where the system has them.
void writeItems(ArchiveWriter& writer, const std::vector<PackItem>& items,
                const std::function<void(const PackItem&)>& onItem, bool ntfsData = false);
