// Windows self-extracting module entry.
#include <windows.h>

#include <cstdlib>
#include <new>

#include "run/exit_state.h"
#include "run/script_phase.h"
#include "script/actions.h"
#include "script/script.h"
#include "ui/pane.h"
#include "ui/win32/front_end.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  setScriptPhaseRunner(runScriptPhase);
  setFatalCleanup(removeTempFolder);
  runModule();
}

// The module's allocations: a failed one is the run's out-of-memory end
// (exit code 8), never an exception. Defining them here keeps the run-time
// library's throwing versions, and the unwinder they drag in, out of the
// shipped file.
void* operator new(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) failNoMemory();
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
