// The exit code slot of the run and every error report.
//
// Failures are recorded in one slot whose priority rule keeps the most
// telling value; most are also shown as highlighted lines in the text pane.
// Fatal failures close (and so delete) every unfinished output file, let the
// user read what happened and end the process with their own value.
#pragma once
#include <cstdint>

#include "run/run_state.h"  // kPathChars

enum ExitCode : int {
  ExitSuccess = 0,
  ExitWarning = 1,     // finished, but something was not right
  ExitFatal = 2,       // read, seek or close failure
  ExitCrc = 3,         // damaged data
  ExitWrite = 5,       // write failure the user gave up on
  ExitOpen = 6,        // the archive cannot be opened
  ExitMemory = 8,      // an allocation failed
  ExitCreate = 9,      // a file or folder cannot be created
  ExitUserBreak = 255  // cancelled
};

struct ExitState {
  int code;
  // The archive whose damaged main header has been shown since the last
  // reset: the module opens its own file once for the script and once for
  // the extraction, and one damaged header is one message.
  char mainHeaderReported[kPathChars];
};

extern ExitState g_exit;

// Back to 0: at the start of each archive operation (and in tests).
void resetExitState();

// Records a value under the priority rule: 1 and 255 only into an empty
// slot, 2 only over 0 or 1, everything else always.
void setExitCode(int code);

// Formats (bounded to 4096 characters) and writes an error line. Writes
// nothing while a cancel is pending or when the format is null or empty (a
// message id without text). The system's last error code survives the call.
// The archive name is accepted for the callers' convenience and not shown.
void reportError(const char* archiveName, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

void reportOpenError(const char* name);    // "Cannot open %s"
void reportCreateError(const char* name);  // "Cannot create %s"
void reportReadError(const char* name);    // "Read error in the file %s"
void reportWriteError(const char* name);   // "Write error in the file %s. ..."

// Fatal operations: they do not return.
[[noreturn]] void failNoMemory();                  // 8, shown even when cancelling
[[noreturn]] void failClose();                     // 2, "File close error"
[[noreturn]] void failRead(const char* name);      // 2
[[noreturn]] void failWrite(const char* name);     // 5
[[noreturn]] void failSeek();                      // 2, no text
// Records code, runs the fatal clean-ups (every open file is closed and an
// unfinished output deleted: run/fatal_cleanup.h), waits
// for the user to close the window and ends the process with code itself,
// whatever the slot kept.
[[noreturn]] void fatalError(int code);

// The periodic cancel check of the reading and decoding loops: silent
// during the first 100 ms after its first call; after that a pending cancel
// ends the run as a user break (255), and one message is pumped.
void checkUserBreak();
// Forgets the break-check clock (tests).
void resetUserBreakClock();

// The Retry/Cancel box for a failed write; true for Retry.
bool askRetryWrite(const char* name);

// Ends the process at once with the given code (platform half).
[[noreturn]] void endProcess(int code);
