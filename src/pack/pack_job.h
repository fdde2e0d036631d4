// Turning the paths a user names into archive entries and writing them.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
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

// Parallel packing of entries that are not solid: `threads` workers, each
// with an encoder of its own from makeEncoder (the same method as the
// writer's), pack files ahead of the writer. Files above maxPreparedSize
// stream through the writer's own encoder when their turn comes; the packed
// and kept input bytes waiting for the writer stay within memoryBudget
// (one file is always allowed).
struct ParallelPacking {
  unsigned threads = 1;
  std::function<std::unique_ptr<PackEncoder>()> makeEncoder;
  uint64_t maxPreparedSize = 32ull << 20;
  uint64_t memoryBudget = 256ull << 20;
};

// The thread count of -mt when none is given: one per core.
unsigned defaultPackThreads();

// Writes the items through the writer (directories and streamed files).
// With ntfsData each file is followed by its security descriptor and its
// alternate data streams, where the system has them. With parallel (more
// than one thread, a writer's encoder that is not solid) files are packed
// by worker threads; entries, progress calls and errors come in the same
// order, and the archive's bytes are the same, as with one thread.
void writeItems(ArchiveWriter& writer, const std::vector<PackItem>& items,
                const std::function<void(const PackItem&)>& onItem, bool ntfsData = false,
                const ParallelPacking* parallel = nullptr);
