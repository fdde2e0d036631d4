/*
 * Flushes buffered output, then ends the process with the code.
 */
#include <windows.h>

#include <cstdio>

#include "run/exit_state.h"

void endProcess(int code) {
  std::fflush(nullptr);
  ExitProcess(static_cast<UINT>(code));
}
