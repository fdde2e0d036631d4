// The console module's side of the script: the destination box and the
// captions are kept for the run, questions go to the terminal, saved
// destinations live in a per-user file under the XDG configuration folder.
#include "script/script_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "run/run_state.h"
#include "script/console_script.h"
#include "script/script.h"
#include "util/file_system.h"
#include "util/paths.h"
#include "util/strings.h"

namespace {

// A value from the environment, only when it is an absolute path (the XDG
// rule: a relative one is ignored).
const char* absoluteEnv(const char* name) {
  // getenv gives null for an unset variable; a set value counts only when it starts with '/', so
  // an empty or relative value is treated as unset.
  const char* v = std::getenv(name);
  return v && v[0] == '/' ? v : nullptr;
}

// $XDG_CONFIG_HOME/vylsfx/destinations, or under $HOME/.config.
bool savedFolderFile(char* out, size_t outSize) {
  char base[kPathChars];
  // XDG_CONFIG_HOME wins over HOME; base is bounded by kPathChars through copyString.
  if (const char* config = absoluteEnv("XDG_CONFIG_HOME")) {
    copyString(base, config, sizeof base);
  } else if (const char* home = absoluteEnv("HOME")) {
    copyString(base, home, sizeof base);
    appendString(base, "/.config", sizeof base);
  } else {
    return false;
  }
  // snprintf returns the length it would have written, so n >= outSize means the name was cut and
  // is refused rather than used shortened; for example, outSize 10 against
  // "/h/vylsfx/destinations" (22 characters) gives false.
  int n = std::snprintf(out, outSize, "%s/vylsfx/destinations", base);
  return n > 0 && size_t(n) < outSize;
}

// The file holds one "name<TAB>folder<LF>" line per saved destination, so a tab or line break
// inside either part would split or merge lines; load and store both refuse such values.
bool hasLineBreakOrTab(const char* s) { return std::strpbrk(s, "\t\r\n") != nullptr; }

}  // namespace

// Copies text byte by byte, replacing each %NAME% whose variable is set; with HOME=/home/u,
// "%HOME%/x" gives "/home/u/x", while "%NOPE%x" and a lone '%' stay as written.
void expandEnvironment(const char* text, char* out, size_t outSize) {
  if (outSize == 0) return;
  size_t n = 0;
  auto put = [&](const char* s, size_t length) {
    // Bytes beyond outSize - 1 are dropped while the scan still runs to the end, leaving room for
    // the terminator written after the loop.
    for (size_t i = 0; i < length && n + 1 < outSize; i++) out[n++] = s[i];
  };
  const char* p = text;
  while (*p) {
    if (*p == '%') {
      const char* close = std::strchr(p + 1, '%');
      // A pair "%%" has close == p + 1, so the first '%' is copied alone and the second starts a
      // new search.
      if (close && close > p + 1) {
        char name[256];
        size_t length = size_t(close - p - 1);
        // A name of 256 bytes or more is never looked up and falls through to be copied as
        // written.
        if (length < sizeof name) {
          std::memcpy(name, p + 1, length);
          name[length] = 0;
          if (const char* v = std::getenv(name)) {
            put(v, std::strlen(v));
            p = close + 1;
            continue;
          }
        }
        // Unknown names stay as written.
        put(p, size_t(close - p) + 1);
        p = close + 1;
        continue;
      }
    }
    put(p, 1);
    p++;
  }
  out[n] = 0;
}

// Without windows the console module keeps the caption for the run; the window argument is
// ignored.
void setScriptCaption(void*, const char* text) { keepScriptCaption(text); }

void showDestinationChoice(void*, const char* folder, const char*) {
  keepScriptDestination(folder);
}

void showDestination(void*, const char* folder) { keepScriptDestination(folder); }

bool askScriptQuestion(void*, const char* question, const char* caption) {
  return askConsoleQuestion(question, caption);
}

// The console has no start dialog to end, so declining the temporary mode leaves nothing to close
// here.
void endStartDialog(void*, int) {}

// Relative "Path" values go under HOME, which must be absolute.
bool programsFolder(char* out, size_t outSize) {
  const char* home = absoluteEnv("HOME");
  if (!home) return false;
  copyString(out, home, outSize);
  return true;
}

// Never fails: an unset or relative TMPDIR falls back to /tmp, and a trailing '/' is added so a
// folder name can be appended directly.
bool temporaryFolder(char* out, size_t outSize) {
  const char* tmp = absoluteEnv("TMPDIR");
  copyString(out, tmp ? tmp : "/tmp", outSize);
  size_t n = std::strlen(out);
  if (n && out[n - 1] != '/') appendString(out, "/", outSize);
  return true;
}

// Every line whose text is exactly name followed by a tab matches, and a later match overwrites an
// earlier one, so the last line wins; "C%" does not match a line for "C%x". An empty saved folder
// counts as none.
bool loadSavedFolder(const char* name, char* out, size_t outSize) {
  char file[kPathChars];
  if (!savedFolderFile(file, sizeof file) || hasLineBreakOrTab(name)) return false;
  FILE* f = std::fopen(file, "r");
  if (!f) return false;
  bool found = false;
  // Room for a name and a folder of kPathChars each, the tab, the line break and the terminator;
  // the buffer is static and shared by calls.
  static char line[kPathChars * 2 + 4];
  size_t nameLength = std::strlen(name);
  while (std::fgets(line, sizeof line, f)) {
    line[std::strcspn(line, "\n")] = 0;
    if (std::strncmp(line, name, nameLength) == 0 && line[nameLength] == '\t') {
      copyString(out, line + nameLength + 1, outSize);
      found = true;
    }
  }
  std::fclose(f);
  return found && out[0];
}

void storeSavedFolder(const char* name, const char* folder) {
  char file[kPathChars];
  if (!savedFolderFile(file, sizeof file)) return;
  if (hasLineBreakOrTab(name) || hasLineBreakOrTab(folder)) return;
  makePath(file, nullptr, true);
  char temp[kPathChars + 16];
  std::snprintf(temp, sizeof temp, "%s.%d", file, int(getpid()));
  // O_NOFOLLOW refuses a symbolic link at the temporary name, O_TRUNC clears what an earlier run
  // with the same pid left, and 0600 keeps the file to its owner.
  int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  FILE* out = fdopen(fd, "w");
  // When fdopen fails the descriptor is still open and must be closed here before the empty
  // temporary file is removed.
  if (!out) {
    close(fd);
    unlink(temp);
    return;
  }
  // Every other folder stays; this name's line is written anew.
  size_t nameLength = std::strlen(name);
  if (FILE* in = std::fopen(file, "r")) {
    static char line[kPathChars * 2 + 4];
    while (std::fgets(line, sizeof line, in)) {
      // Dropping this name's old line and appending the new one at the end leaves exactly one line
      // for the name.
      if (std::strncmp(line, name, nameLength) == 0 && line[nameLength] == '\t') continue;
      std::fputs(line, out);
    }
    std::fclose(in);
  }
  std::fprintf(out, "%s\t%s\n", name, folder);
  // fclose flushes the buffered output, so a failed write shows up here; the temporary file is
  // then removed and the old file stays as it was.
  bool ok = std::fclose(out) == 0;
  if (!ok || rename(temp, file) != 0) unlink(temp);
}

