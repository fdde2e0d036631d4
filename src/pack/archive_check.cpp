#include "pack/archive_check.h"

#include <cstdio>

int listArchive(const std::string& path) {
  std::fprintf(stderr, "vylpack: listing is not available yet (%s)\n", path.c_str());
  return PackExitFatal;
}

int testArchive(const std::string& path) {
  std::fprintf(stderr, "vylpack: testing is not available yet (%s)\n", path.c_str());
  return PackExitFatal;
}
