// What the script needs from the system and from the windows it acts on.
// The _win32 half makes the module's defined Windows calls (dialog texts,
// the registry, the shell); the _posix half is the console module's nearest
// equivalent (see the README). The window is the one the phase runs for:
// the start dialog, the license dialog, or null.
#pragma once
#include <cstddef>

// --- texts and the destination box -------------------------------------------
// %NAME% references of text expanded into out (outSize bytes, terminated).
void expandEnvironment(const char* text, char* out, size_t outSize);
// The caption of window ("Title" on the start dialog, "License" on the
// license dialog).
void setScriptCaption(void* window, const char* text);
// "Path": the destination box shows folder, its list holds defaultPath and,
// when different, folder.
void showDestinationChoice(void* window, const char* folder, const char* defaultPath);
// "TempMode": the destination box shows folder.
void showDestination(void* window, const char* folder);
// A yes/no question owned by window; true only for Yes.
bool askScriptQuestion(void* window, const char* question, const char* caption);
// Ends the start dialog with result (the temporary-mode question declined).
void endStartDialog(void* window, int result);

// --- destination ---------------------------------------------------------------
// The folder relative "Path" values go under (Windows: the Program Files
// folder of the registry; Linux: the home folder). False when unknown.
bool programsFolder(char* out, size_t outSize);
// The folder temporary destinations are made in, with a separator at the end.
bool temporaryFolder(char* out, size_t outSize);
// The saved destination of a value name (registryValueName); false when none.
bool loadSavedFolder(const char* name, char* out, size_t outSize);
// Stores folder under the value name; failures are silent.
void storeSavedFolder(const char* name, const char* folder);
