// What the console module's run takes from the script besides the run
// records: the destination the script chose, the caption, and the
// questions (the temporary folder, the license) asked on the terminal.
#pragma once

// The folder "Path" or "TempMode" put in the destination box; "" when the
// script chose none.
const char* scriptDestination();
void keepScriptDestination(const char* folder);
// The caption "Title" or "License" set last; "" when none.
const char* scriptCaption();
void keepScriptCaption(const char* caption);
// A yes/no question on the terminal (stderr, answer from stdin); false for
// anything but yes, and without a terminal to ask.
bool askConsoleQuestion(const char* question, const char* caption);
// After the license phase: with a license text (released here), shows it on
// the terminal and asks whether it is accepted; declined without a
// terminal. True when there is no license or it was accepted.
bool confirmLicenseOnConsole();
// Forgets what the console kept (tests).
void resetConsoleScript();
