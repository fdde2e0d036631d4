// Path and file name operations and the two matchers. Free functions without
// state; the 8-bit ones step through characters with the lead-byte table
// (util/strings.h). Both backslash and slash separate; paths built here use
// backslashes. Buffers are kPathChars units unless a size is given.
#pragma once
#include <cstddef>

#include "util/strings.h"

inline bool isPathSeparator(unsigned c) { return c == '\\' || c == '/'; }

// The name part: what follows the last separator; with none, what follows a
// leading drive letter and colon ("C:"); else the whole path.
const char* pointToName(const char* path);
const char16_t* pointToNameW(const char16_t* path);
inline char* pointToName(char* path) {
  return const_cast<char*>(pointToName(static_cast<const char*>(path)));
}
inline char16_t* pointToNameW(char16_t* path) {
  return const_cast<char16_t*>(pointToNameW(static_cast<const char16_t*>(path)));
}

// Start of the last character; the string itself when it is empty.
const char* pointToLastChar(const char* s);
inline char* pointToLastChar(char* s) {
  return const_cast<char*>(pointToLastChar(static_cast<const char*>(s)));
}

// The dot of the extension (last dot of the name part), or nullptr.
const char* pointToExtension(const char* path);
inline char* pointToExtension(char* path) {
  return const_cast<char*>(pointToExtension(static_cast<const char*>(path)));
}

// True when the path's extension equals ext (given without the dot),
// case-insensitively.
bool hasExtension(const char* path, const char* ext);

// Wildcards in the UTF-16 name when it is given and not empty, else in the
// 8-bit name when that is given.
bool hasWildcards(const char* name, const char16_t* wideName);

// Copies the folder part (everything before the name part, last separator
// included) into out, a buffer of outSize bytes; always terminated.
void copyFolderPart(const char* path, char* out, size_t outSize);

// Cuts the name part off in place: "dir\name" -> "dir", "C:\name" -> "C:\",
// "\name" -> "\", "name" -> "".
void removeNamePart(char* path);

// Turns a path stored in an archive into one that stays below the folder it
// is joined to: drops drive specifications, UNC server and share, leading
// separators and dots, and everything up to the last "\..\". A remaining ".."
// becomes empty. Returns a pointer to the first kept character of the input;
// when out is given the result is copied there (at most kPathChars - 1
// characters, terminated). out may be the input itself.
const char* makeSafeRelativePath(const char* path, char* out);
const char16_t* makeSafeRelativePathW(const char16_t* path, char16_t* out);

// False for names that cannot be created on Windows: empty, control
// characters, ? * < > | ", a colon after the second character, a space right
// before a separator.
bool isValidFileName(const char* name);
// Replaces each of those characters by '_', keeping the length.
void replaceInvalidChars(char* name);

// Slashes become backslashes, in dst (when given and different from src; it
// becomes "" when src does not fit in dstSize) or in src itself. Returns the
// string written.
char* toBackslashes(char* src, char* dst, size_t dstSize);

// A letter and a colon at the start.
bool isDriveSpec(const char* path);

// The root of a path: "c:\" for "c:\x", "\\srv\share\" for "\\srv\share\x",
// "\\srv\share" for "\\srv\share", "" for anything else. Into a buffer of
// rootSize bytes.
void getPathRoot(const char* path, char* root, size_t rootSize = kPathChars);

// Case-insensitive match of a name against a pattern with * and ?. "*.*"
// and "*" match every name, "*." names without extension, "name.*" also
// "name".
bool wildcardMatch(const char* pattern, const char* name);

// Whether an archive path is selected by a mask: a plain mask selects that
// path and everything in it when it is a folder; a mask with wildcards in its
// name part selects matching names in its folder and all folders below.
// A wildcard never selects a name whose own part starts with "__vyl_" (the
// installer's work files).
bool matchMask(const char* mask, const char* name);

// Whether a path, read the way Windows reads it, has a part that does not
// name a plain file or folder there: a device (CON, PRN, AUX, NUL, COM0-9,
// LPT0-9, also with superscript digits, CONIN$, CONOUT$; in any case, with
// any extension or stream after it, with spaces before those), or a part of
// dots and spaces only other than "." (the system drops trailing dots and
// spaces, so ".. " would climb; a ".." left at the end names a folder above
// the file's own).
bool hasWindowsReservedPart(const char16_t* path);

// Whether an output name must be refused before anything is opened: on
// Windows when either name has such a part; never on Linux, where these are
// ordinary names.
bool isReservedOutputName(const char* name, const char16_t* wideName);

// Turns the separators of a finished relative path into the system's own, in
// place (backslashes into slashes on Linux; nothing to do on Windows).
void toNativeSeparators(char* path);
