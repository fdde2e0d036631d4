// vylpack: the maker of Vyl archives and installers.
#include <cstdio>

int main(int argc, char** argv) {
  std::fprintf(stderr, "vylpack: not built yet\n");
  return 1;
}
