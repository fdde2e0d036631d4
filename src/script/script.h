// The installation script: runScriptPhase scans the whole script at each of
// the run's eight points and carries out the commands that act there. The
// script is never stored in a parsed form; what the commands set lives in
// the run records (g_options, g_state).
#pragma once
#include <cstddef>

#include "run/script_phase.h"

// Runs one phase over the whole script. A null script does nothing.
void runScriptPhase(void* window, const char* script, ScriptPhase phase);

// --- destination rules -----------------------------------------------------------
// "Path": works out the folder of value into out (kPathChars) and sets
// defaultPath; false when the value is too long to use.
bool resolvePathValue(const char* value, char* out);
// The saved-destination name of folder: ':', '\' and '/' become '%'.
void registryValueName(const char* folder, char* out, size_t outSize);
// With "SavePath": replaces folder (kPathChars, in and out) by the folder
// saved for it, when there is one.
void loadSavedDestination(char* folder);
// With "SavePath" and a default destination: stores folder for the next run.
void saveDestination(const char* folder);
// "TempMode" in its phase: the first free "VylSFX<n>" name under base
// (which ends with a separator) into out (kPathChars).
void makeTempFolderName(const char* base, char* out);
// Splits a "TempMode" value into question and caption (each 4096 bytes) by
// the command's rules: fields at a comma, else text around the first "@";
// "\n" becomes a line feed, "\\" a backslash; the question is cut to 2048.
void splitTempModeQuestion(const char* value, const char* field1, const char* field2,
                           char* question, char* caption);
// The temporary destination this run chose ("" when none); the only folder
// removeTempFolder will remove.
const char* chosenTempFolder();
// The start dialog as the last start-dialog phase passed it (null before;
// Setup runs without a window but hides and shows the dialog).
void* startDialogWindow();
// Forgets the run's script state (tests).
void resetScriptState();
