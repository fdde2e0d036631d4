// Helpers shared by the POSIX halves of the file layer.
#pragma once
#include <time.h>

#include <cstdint>

// The name as the system takes it: the 8-bit name (or, when that is empty,
// the UTF-8 form of the UTF-16 one) with backslashes turned into slashes.
// out holds kPathChars bytes; false when there is no name or it does not fit.
bool systemPath(const char* name, const char16_t* wideName, char* out);

struct timespec fileTimeToTimespec(uint64_t ft);
uint64_t timespecToFileTime(const struct timespec& ts);

// The descriptor walk of an active FolderWalk (util/folder_walk.h): for a
// system path below its root, the descriptor of the path's folder (the
// walk's own, valid until the next call) and in *leaf the last part.
// Missing folders are made with makeFolders, else missing is ENOENT. -1 with
// errno when a folder on the way is a link, not a folder or cannot be made;
// kNotWalked when no walk is active or the path is not below it: the caller
// then works with the path itself.
constexpr int kNotWalked = -2;
int walkToFolder(const char* path, bool makeFolders, const char** leaf);
