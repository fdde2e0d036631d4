#include "pack/pack_methods.h"

std::unique_ptr<PackEncoder> createEncoder(int method, bool solid, std::string& whyNot) {
  (void)method;
  (void)solid;
  whyNot = "compressed methods (-m1 to -m5) are not available in this vylpack yet; "
           "use -m0 to store";
  return nullptr;
}
