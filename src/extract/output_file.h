// Output files under the overwrite policy: create the file an entry is
// extracted into, deciding with the run's settings and the user's answers
// what happens to a file of that name that exists already.
#pragma once
#include <cstddef>
#include <cstdint>

struct ExtractCommand;
class DiskFile;

// Names nothing may be created under: a device's name on Windows, or a
// name that passes through a link (or other reparse point) found below the
// destination. Such an entry is one that cannot be created.
bool outputNameRefused(const char* name, const char16_t* wideName);

// Refused names (above) are never opened and give false with skipped clear.
// name is an 8-bit text of kPathChars the rename answer may change; the
// UTF-16 name (may be null or empty) is dropped whenever name changes.
// With output: true when the output was created. Without: true when the
// existing file was deleted. skipped (may be null) tells a policy skip.
bool createOutputFile(ExtractCommand& command, DiskFile* output, char* name, uint32_t dosTime,
                      uint64_t unpackedSize, bool* skipped, int mode, char16_t* wideName);

// The name may hit the short alias of an unrelated existing file; if so the
// alias is moved away and true is returned.
bool resolveShortNameClash(const char* name, const char16_t* wideName);
