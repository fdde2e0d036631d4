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
