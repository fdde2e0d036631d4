#include <cstdio>
#include <unistd.h>

#include "run/exit_state.h"

void endProcess(int code) {
  // _exit: no static destructors or leak checks may run between a fatal
  // error and the end of the process, only our own buffered output goes out.
  std::fflush(nullptr);
  _exit(code);
}
