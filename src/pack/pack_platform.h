// What the maker needs from the operating system: facts about input files,
// folder listings, reading inputs, writing the archive. Paths are UTF-8
// everywhere; the Windows half converts to UTF-16 for the system.
// Failures throw std::runtime_error with a message naming the path.
#pragma once
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pack/archive_writer.h"
#include "pack/pack_io.h"

// A failure to find, list or read an input (as opposed to writing the
// archive).
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SourceInfo {
  bool isDirectory = false;
  // Neither a file nor a folder (a pipe, socket or device): reading it may
  // never end, so it is not added.
  bool isSpecial = false;
  uint64_t size = 0;
  uint32_t attributes = 0;  // Windows attribute bits
  // The Unix mode (type and permission bits); 0 where the system has none,
  // and the entry is then stored with the Windows attributes.
  uint32_t unixMode = 0;
  LocalTime modified, created, accessed;  // local time; year 0 when unknown
  // Identifies the file on its device (loops, the archive itself).
  uint64_t device = 0;
  uint64_t index = 0;
};

// Facts about a file or folder, following symbolic links. Returns false
// when nothing exists under the name; throws on other failures.
bool statSource(const std::string& path, SourceInfo& info);

// Names in a folder, without "." and "..", in no particular order.
std::vector<std::string> listFolder(const std::string& path);

// The separator the system's paths use between a folder and a name.
char nativeSeparator();

std::unique_ptr<PackInput> openInputFile(const std::string& path);

// The archive file. With overwrite false an existing file is an error.
class ArchiveFile : public PackOutput {
 public:
  static std::unique_ptr<ArchiveFile> create(const std::string& path, bool overwrite);
  virtual void close() = 0;
  // Closes and deletes the file (a failed run leaves nothing behind).
  virtual void discard() = 0;
  // Identity of the file, to keep it out of what is being added.
  virtual void identity(uint64_t& device, uint64_t& index) = 0;
};

// NTFS data of a file (--ntfs): its security descriptor in self-relative
// form (owner, group, access list), and its alternate data streams. Both
// empty where the system has none (Linux).
std::vector<uint8_t> readSecurityDescriptor(const std::string& path);
struct AlternateStream {
  std::u16string name;  // ":name", as the archive stores it
  std::string path;     // the stream as openInputFile opens it
  uint64_t size = 0;
};
std::vector<AlternateStream> listAlternateStreams(const std::string& path);

// Reads a whole (small) file: the module, the script.
std::string readWholeFile(const std::string& path);

// Lets the owner (and whoever may read it) run the file; nothing on Windows.
void markExecutable(const std::string& path);

bool stderrIsTerminal();

// The current local time (stamps the comment block).
LocalTime localTimeNow();

// The program's arguments as UTF-8 (Windows: from the UTF-16 command line).
std::vector<std::string> programArguments(int argc, char** argv);
