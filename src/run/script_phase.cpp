/*
 * Holds the installed interpreter in one pointer and forwards each phase to it with the run's
 * comment; script texts are released with free.
 */
#include "run/script_phase.h"

#include <cstdlib>

#include "run/run_state.h"

namespace {
ScriptPhaseRunner g_runner = nullptr;
}

void setScriptPhaseRunner(ScriptPhaseRunner runner) { g_runner = runner; }

void runPhase(void* window, ScriptPhase phase) {
  if (g_runner && g_state.commentText && g_state.commentLength > 0)
    g_runner(window, g_state.commentText, phase);
}

void releaseScriptText(char** text) {
  std::free(*text);
  *text = nullptr;
}
