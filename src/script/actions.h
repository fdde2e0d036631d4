// The script's actions around the extraction: programs started before and
// after it, deletions in the destination, shortcuts, and the removal of a
// temporary destination. They work relative to the current folder (the
// destination) and never report to the user: a failure passes silently.
#pragma once
#include <cstddef>

// "Setup" (isPresetup false) and "Presetup": starts the program the command
// names with its parameters (or those of "-sp"); a Presetup, and a Setup in
// temporary mode, are waited for. command is changed in place.
void runSetupProgram(char* command, bool isPresetup);
// "Delete": removes the files and folders of the destination that mask
// (relative to it) matches. A mask that leaves the destination deletes
// nothing; so does a mask with wildcards when the destination is a root.
void deleteByMask(const char* mask);
// "Shortcut" with its six fields.
void createShortcut(const char* const fields[6]);
// At exit in temporary mode: removes the temporary destination this run
// created, never any other folder.
void removeTempFolder();

// --- the portable rules the platform halves share ------------------------------
// Splits a Setup command in place: *program points at the program (an
// opening quote skipped), *parameters at the parameters or nullptr; the
// command itself, from its first character, is the program as written.
// slashSplits: a "/" right after a character also ends the program (the
// parameters then start with it); not where "/" separates folders.
void splitSetupCommand(char* command, char** program, char** parameters, bool slashSplits);
// Splits the words of a parameter text the way command lines group them:
// blanks separate, quotes group and vanish. Writes at most maxWords
// pointers into words (each word terminated in place in text); returns the
// count.
size_t splitParameterWords(char* text, char** words, size_t maxWords);
// Whether a Delete mask stays inside the folder it is joined to: not empty,
// not absolute, no drive, no ".." (or other all-dots) part.
bool maskStaysInside(const char* mask);
// Whether a shortcut subfolder stays inside its special folder (empty is
// fine).
bool subfolderStaysInside(const char* subfolder);
// Source and arguments of shortcut field 2 (source and arguments: kPathChars
// and 4096 bytes): a quoted source, else the longest prefix at a space or
// "/" (with slashSplits) that names an existing entry.
void splitShortcutSource(const char* field, char* source, char* arguments, bool slashSplits);
