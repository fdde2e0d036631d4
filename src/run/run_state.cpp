#include "run/run_state.h"

#include <cstring>

ExtractOptions g_options;
SfxState g_state;

void resetRunState() {
  std::memset(&g_options, 0, sizeof g_options);
  std::memset(&g_state, 0, sizeof g_state);
}
