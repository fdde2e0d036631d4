/*
 * Names and creates the files of a multi-volume archive. The first name comes from the user's
 * archive name; each later one comes from nextVolumeName applied to the previous name in a
 * 1024-byte buffer. VolumeFiles keeps every file and name in order, closes the current volume
 * before creating the next, and can discard all of them.
 */
#include "pack/volume_files.h"

#include <cstring>
#include <stdexcept>

#include "archive/volume_name.h"

namespace {

// Position of the extension's dot in the name part, or npos.
size_t extensionDot(const std::string& path) {
  const size_t nameStart = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return dot;
  if (nameStart != std::string::npos && dot < nameStart) return std::string::npos;
  return dot;
}

bool endsWithPartNumber(const std::string& base) {
  size_t i = base.size();
  while (i > 0 && base[i - 1] >= '0' && base[i - 1] <= '9') i--;
  // Needs at least one trailing digit and five characters before them: "x.PART3" matches, "x.part"
  // does not.
  if (i == base.size() || i < 5) return false;
  std::string word = base.substr(i - 5, 5);
  for (char& c : word) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return word == ".part";
}

}  // namespace

std::string firstVolumeFileName(const std::string& archive, bool newNumbering, bool installer) {
  const size_t dot = extensionDot(archive);
  std::string base = dot == std::string::npos ? archive : archive.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : archive.substr(dot + 1);
  if (ext.empty()) ext = installer ? "exe" : "vyl";
  // "setup.exe" becomes "setup.part1.exe", while "setup.part2.exe" is kept.
  if (newNumbering && !endsWithPartNumber(base)) base += ".part1";
  return base + "." + ext;
}

std::string nextVolumeFileName(const std::string& name, bool newNumbering) {
  // The module's buffers hold 1024 bytes; a set it cannot follow is no use.
  char buffer[1024];
  if (name.size() >= sizeof buffer) throw std::runtime_error("volume name too long: " + name);
  // Copies the terminating NUL too; the check above leaves room for it.
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  if (!nextVolumeName(buffer, sizeof buffer, !newNumbering))
    throw std::runtime_error("volume name too long after " + name);
  return buffer;
}

VolumeFiles::VolumeFiles(const std::string& firstName, bool newNumbering, bool overwrite)
    : newNumbering_(newNumbering), overwrite_(overwrite) {
  files_.push_back(ArchiveFile::create(firstName, overwrite));
  names_.push_back(firstName);
}

PackOutput& VolumeFiles::nextVolume() {
  // The current volume is closed before the next name is made and its file created.
  files_.back()->close();
  const std::string name = nextVolumeFileName(names_.back(), newNumbering_);
  files_.push_back(ArchiveFile::create(name, overwrite_));
  names_.push_back(name);
  return *files_.back();
}

void VolumeFiles::close() { files_.back()->close(); }

void VolumeFiles::discard() {
  for (auto& f : files_) f->discard();
}
