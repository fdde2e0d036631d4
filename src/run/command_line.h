// The module's switches: "-d<folder>", "-p<password>", "-s", "-s1", "-s2",
// "-sp<parameters>" and "-el"; '/' may stand for '-'.
#pragma once

// Parses the whole command line (the program's own name first) into
// g_options: destination, password, setupParameters, silentMode,
// silentFromCommandLine and elevated. Nothing else is touched.
void parseCommandLine(const char* commandLine);
