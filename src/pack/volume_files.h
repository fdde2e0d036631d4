// The files of a multi-volume archive on disk: named by the module's own
// next-volume rule, so that the installer finds each one where it looks.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "pack/archive_writer.h"
#include "pack/pack_platform.h"

// The first volume's name for the archive name a user gave. New numbering
// puts ".part1" before the extension (unless the name already ends in a
// part number there); old numbering keeps the name. A name without an
// extension gets "exe" for an installer, else "vyl".
std::string firstVolumeFileName(const std::string& archive, bool newNumbering, bool installer);

// The name of the volume after `name` (UTF-8 path).
std::string nextVolumeFileName(const std::string& name, bool newNumbering);

class VolumeFiles : public VolumeProvider {
 public:
  VolumeFiles(const std::string& firstName, bool newNumbering, bool overwrite);

  ArchiveFile& first() { return *files_.front(); }
  PackOutput& nextVolume() override;
  // Closes the last volume.
  void close();
  // Deletes every volume written so far.
  void discard();
  const std::vector<std::string>& names() const { return names_; }

 private:
  bool newNumbering_;
  bool overwrite_;
  std::vector<std::string> names_;
  std::vector<std::unique_ptr<ArchiveFile>> files_;
};
