// The questions the extraction asks the user, with the run-wide rules that
// surround them (cached passwords, "all" answers, cancel). The front end
// only shows the question.
#pragma once
#include <cstddef>
#include <cstdint>

enum PasswordMode : int { PasswordForFile = 1, PasswordForHeaders = 2 };

// True when a password is in out. A password given on the command line or
// entered once before is returned without asking; the first non-empty one
// is kept for the rest of the run. Cancel empties out and requests a stop.
bool askPassword(int mode, const char* name, char* out, size_t outSize);

// The next-volume prompt; path (pathSize, normally 1024) is in and out.
// 1 for OK, 0 for Cancel.
int askNextVolume(char* path, size_t pathSize);

// What to do with an existing file. Writes to answer: 'Y' replace (the
// existing file's attributes are cleared first), 'N' skip, 'R' extract under
// the new name now in path, 'C' cancel (a stop is requested). "Yes to all"
// and "No to all" set overwriteAll and skipExisting for the rest of the run.
// path holds pathSize (normally 1024) characters.
void askReplace(char* answer, char* path, size_t pathSize, uint32_t newSize,
                uint32_t newDosTime);
