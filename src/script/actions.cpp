/*
 * Holds the portable string rules behind the script's Setup, Delete and Shortcut actions:
 * splitting a command into program and parameters, splitting parameters into words, checking that
 * a relative path never climbs out of its folder, and separating a shortcut's source from its
 * arguments. The two split functions write terminators into the caller's buffer, so the pointers
 * they hand back live only as long as that buffer.
 */
#include "script/actions.h"

#include <cstring>

#include "run/run_state.h"
#include "util/file_system.h"
#include "util/paths.h"
#include "util/strings.h"

// Example: "C:\a b\x.exe" -q gives program C:\a b\x.exe and parameters " -q". The closing quote
// becomes a blank, so the blank check below ends the program there.
void splitSetupCommand(char* command, char** program, char** parameters, bool slashSplits) {
  *program = command[0] == '"' ? command + 1 : command;
  *parameters = nullptr;
  for (char* p = command; *p; p = nextChar(p)) {
    if (*p == '"') {
      char* close = findChar(p + 1, '"');
      // With an unmatched quote, parameters stay nullptr.
      if (!close) return;  // the whole rest is the program
      *close = ' ';
      p = close;
    }
    if (*p == ' ') {
      *p = 0;
      *parameters = p + 1;
      return;
    }
    // p > command keeps a leading "/" in the program. The memmove needs one free byte past the
    // command's terminator.
    if (*p == '/' && slashSplits && p > command) {
      // The switch keeps its "/": move the rest one place on to make room
      // for the end of the program text.
      size_t rest = std::strlen(p);
      std::memmove(p + 1, p, rest + 1);
      *p = 0;
      *parameters = p + 1;
      return;
    }
  }
}

// Words are written over the input, because out never passes in. Example: a "b c"d gives the words
// a and b cd.
size_t splitParameterWords(char* text, char** words, size_t maxWords) {
  size_t count = 0;
  char* in = text;
  while (count < maxWords) {
    while (*in == ' ' || *in == '\t') in++;
    if (!*in) break;
    char* out = in;
    words[count++] = out;
    bool quoted = false;
    for (; *in; in++) {
      if (*in == '"') {
        quoted = !quoted;
        continue;
      }
      if (!quoted && (*in == ' ' || *in == '\t')) break;
      *out++ = *in;
    }
    // This is read before *out is cleared, because out may equal in and the terminator would hide
    // the separator.
    bool more = *in != 0;
    *out = 0;
    if (more) in++;
  }
  return count;
}

namespace {

// A part of a path made only of dots and blanks, other than ".": ".." and
// the forms the system folds into it.
bool climbsUp(const char* part, size_t length) {
  // "." alone passes. ". ." and "..." climb. An empty part, as in a//b, has no dot and passes.
  if (length == 1 && part[0] == '.') return false;
  bool dot = false;
  for (size_t i = 0; i < length; i++) {
    if (part[i] == '.')
      dot = true;
    else if (part[i] != ' ')
      return false;
  }
  return dot;
}

bool staysInside(const char* path) {
  // A leading separator or a drive such as C: makes the path absolute.
  if (isPathSeparator(static_cast<unsigned char>(path[0]))) return false;
  if (path[0] && path[1] == ':') return false;
  const char* part = path;
  for (const char* p = path;; p = nextChar(p)) {
    if (*p == 0 || isPathSeparator(static_cast<unsigned char>(*p))) {
      if (climbsUp(part, size_t(p - part))) return false;
      if (*p == 0) return true;
      part = p + 1;
    }
  }
}

}  // namespace

// An empty mask is refused, while an empty subfolder passes.
bool maskStaysInside(const char* mask) { return mask[0] != 0 && staysInside(mask); }

bool subfolderStaysInside(const char* subfolder) { return staysInside(subfolder); }

void splitShortcutSource(const char* field, char* source, char* arguments, bool slashSplits) {
  arguments[0] = 0;
  if (field[0] == '"') {
    // An unmatched quote makes the rest the source and leaves the arguments empty.
    const char* close = field[1] ? findChar(field + 2, '"') : nullptr;
    if (!close) {
      copyString(source, field + 1, kPathChars);
      return;
    }
    size_t n = size_t(close - (field + 1));
    if (n >= kPathChars) n = kPathChars - 1;
    std::memcpy(source, field + 1, n);
    source[n] = 0;
    copyString(arguments, close + 1, kScriptLineChars);
    return;
  }
  copyString(source, field, kPathChars);
  // When the whole field names an existing entry, it is the source and there are no arguments.
  if (fileExists(field, nullptr)) return;
  const char* best = nullptr;
  char prefix[kPathChars];
  for (const char* p = field; *p; p = nextChar(p)) {
    if (*p != ' ' && !(*p == '/' && slashSplits)) continue;
    size_t n = size_t(p - field);
    if (n == 0 || n >= kPathChars) continue;
    std::memcpy(prefix, field, n);
    prefix[n] = 0;
    // Later matches overwrite best, so the longest existing prefix wins. Example: C:\My
    // App\run.exe -x, where both C:\My and C:\My App\run.exe exist, splits at the blank before -x.
    if (fileExists(prefix, nullptr)) best = p;
  }
  if (!best) return;
  size_t n = size_t(best - field);
  std::memcpy(source, field, n);
  source[n] = 0;
  const char* rest = best;
  // Blanks are skipped, but a "/" is kept as the start of the arguments.
  if (*rest == ' ') {
    while (*rest == ' ') rest++;
  }
  copyString(arguments, rest, kScriptLineChars);
}
