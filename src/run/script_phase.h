// The points of a run where the installation script acts. The script
// interpreter installs itself as the runner; until it does, every phase is a
// no-op and the module installs without a script.
#pragma once

// The values are those the interpreter is called with; they run in the order
// Start, Texts, License, TempFolder, Presetup, Delete, Shortcuts, Setup.
enum ScriptPhase {
  PhaseTexts = 0,
  PhaseTempFolder = 1,
  PhaseDelete = 2,
  PhaseLicense = 3,
  PhaseSetup = 4,
  PhasePresetup = 5,
  PhaseShortcuts = 6,
  PhaseStart = 7
};

// window: the dialog the phase acts on (null for Setup and for the console);
// script: the archive comment, never null when called.
using ScriptPhaseRunner = void (*)(void* window, const char* script, ScriptPhase phase);

// Installs (or with null removes) the interpreter.
void setScriptPhaseRunner(ScriptPhaseRunner runner);

// Runs one phase over the comment of the run (g_state.commentText). Does
// nothing while no runner is installed or the run has no comment.
void runPhase(void* window, ScriptPhase phase);

// introText and licenseText are made by the runner with malloc/realloc;
// this frees one and clears the field.
void releaseScriptText(char** text);
