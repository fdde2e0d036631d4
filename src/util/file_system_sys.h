// The platform halves of the file system services: what file_system.cpp
// and disk_file.cpp need from the system beyond the public operations.
#pragma once
#include <cstddef>

struct FindData;

// 0-based day of the year from the month table.
int yearDayOf(int year, int month, int day);

namespace fs_sys {
// One step of a directory search: a new search when handle is
// kInvalidSearch, else the next entry of handle. Fills name, wideName,
// shortName, size, attributes and the raw times of out, sets *usedWide when
// the UTF-16 functions were used, and sets out->error for failures other
// than finding nothing. Returns the search handle, kInvalidSearch when
// nothing (more) was found.
void* searchStep(void* handle, const char* mask, const char16_t* wideMask, FindData* out,
                 bool* usedWide);
void closeSearch(void* handle);
// Separators makePath splits at: the backslash everywhere, the slash too
// where it is the system's own separator.
bool splitsPath(char16_t c);
}  // namespace fs_sys
