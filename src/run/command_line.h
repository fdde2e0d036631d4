// The module's switches: "-d<folder>", "-p<password>", "-s", "-s1", "-s2",
// "-sp<parameters>", "-el" and "-el:<channel>" (the elevated re-launch);
// '/' may stand for '-'.
#pragma once
#include <cstddef>

// Parses the whole command line (the program's own name first) into
// g_options: destination, password, setupParameters, silentMode,
// silentFromCommandLine, elevated and elevationChannel. Nothing else is
// touched.
void parseCommandLine(const char* commandLine);

// Copies the command line into out (at most outSize - 1 characters) with the
// value of every password switch replaced by '*', character for character.
// The copy is what the module publishes to the programs it starts: they see
// that a password was given, never the password itself.
void maskCommandLinePassword(const char* commandLine, char* out, size_t outSize);
