// Linux self-extracting module: the module's flow with the console front end.
#include <cstdio>

int main(int argc, char** argv) {
  std::fprintf(stderr, "vylsfx: extraction is not built yet\n");
  return 1;
}
