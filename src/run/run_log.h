// The run's log ("-lFILE"): every line the pane shows, error lines marked,
// and the exit code as the last line. Each line is appended and the file
// closed again, so the log is complete whichever way the process ends,
// and an elevated copy of the module adds its lines to the same file.
#pragma once

// Takes g_options.logPath as a full path (the run changes its current
// folder later). A new run starts the file afresh; the elevated copy
// (g_options.elevated) appends to its parent's log.
void startRunLog();
void logPaneLine(bool highlight, const char* text);
// "Exit code: N"; nothing is logged after it.
void logExitCode(int code);
// The full path of the log, empty when there is none.
const char* runLogPath();
// Forgets the log (tests).
void resetRunLog();
