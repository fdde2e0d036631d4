// The hand-over to the elevated copy of the module. Its destination,
// password and setup parameters travel through a named block of shared
// memory that the copy reads once and wipes, never on its command line: a
// process list would show a password there, and a folder read from the
// registry could add switches of its own. The command line carries only
// "-el:NAME", the block's random name.
#pragma once
#include <cstddef>

// Creates the block with folder and the run's password, setup parameters,
// unattended switch and log, and writes the switch that names it into sw (swSize bytes).
// False when no block could be made.
bool publishElevatedValues(const char* folder, char* sw, size_t swSize);
// Wipes and closes the block (the copy could not be started).
void withdrawElevatedValues();
// In the elevated copy (g_options.elevationChannel set): takes the values
// into g_options and wipes the block. False when there is none to read.
bool receiveElevatedValues();
