// The maker's platform services that need no system call of their own.
#include "pack/pack_platform.h"

std::string readWholeFile(const std::string& path) {
  std::unique_ptr<PackInput> in = openInputFile(path);
  std::string data;
  uint8_t buffer[65536];
  while (size_t n = in->read(buffer, sizeof(buffer))) data.append(reinterpret_cast<char*>(buffer), n);
  return data;
}
