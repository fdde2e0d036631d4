// The text pane, the progress bar, the message pump and the cancel check,
// as the engine sees them. Everything goes to the installed front end
// (userInterface()); the run-state bookkeeping stays here so that every
// front end behaves the same.
#pragma once
#include <cstdint>

#if defined(__GNUC__)
#define VYL_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define VYL_PRINTF(fmt, args)
#endif

// A normal line formatted into 1024 characters.
void appendMessage(const char* format, ...) VYL_PRINTF(1, 2);
// A finished text as a normal line; never read as a format.
void showLine(const char* text);
// An error line. Null format: only counts the error; empty format: nothing.
void appendErrorLine(const char* format, ...) VYL_PRINTF(1, 2);
// The common writer: hands the line to the front end, then marks that the
// pane now holds messages (a front end sees paneHasMessages still false on
// the first line and clears the introduction).
void appendPaneLine(bool highlight, const char* text);

// "Extracting %s" or "Skipping %s", then one message; false once a cancel
// is pending.
bool showProgressLine(const char* name, bool skipped);
// "Extracting from %s" with the name part of the volume's path.
void showVolumeMessage(const char* volumePath);
// Moves the progress bar to percentOf(done, total), then one message. The
// last two values are accepted and not used.
void setProgress(int64_t total, int64_t done, int64_t unused1 = 0, int64_t unused2 = 0);
// 0..100, in 32-bit arithmetic: counts above 1,000,000 are scaled down by
// 8 bits first so that done * 100 cannot overflow.
int percentOf(uint32_t done, uint32_t total);

void pumpOneMessage();

// The wait of a fatal error: marks the run finished and close-only, lets
// the front end keep the window up until the user closes it, then removes a
// temporary destination through the installed cleanup.
void waitForCloseAfterFatal();
// What removes the temporary destination after a fatal error (the script
// actions install it); null for none.
void setFatalCleanup(void (*cleanup)());
