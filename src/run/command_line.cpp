#include "run/command_line.h"

#include <cstring>

#include "run/run_state.h"
#include "util/strings.h"

namespace {

constexpr size_t kWordChars = 1024;

void copyBounded(char* dst, size_t dstSize, const char* src) {
  size_t n = std::strlen(src);
  if (n >= dstSize) n = dstSize - 1;
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

// Reads one word starting at p (blanks already skipped) into word; returns
// where the scan stopped. Quotes group blanks into the word and vanish.
const char* readWord(const char* p, char* word) {
  size_t n = 0;
  bool quoted = false;
  for (; *p; p++) {
    char c = *p;
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && (c == ' ' || c == '\t')) break;
    if (n < kWordChars - 1) word[n++] = c;
  }
  word[n] = 0;
  return p;
}

void applySwitch(const char* word) {
  if (word[0] != '-' && word[0] != '/') return;
  const char* rest = word + 2;
  switch (upperOemChar(word[1])) {
    case 'D':
      copyBounded(g_options.destination, sizeof g_options.destination, rest);
      break;
    case 'E':
      if (std::strcmp(rest, "l") == 0) g_options.elevated = true;
      break;
    case 'P':
      copyBounded(g_options.password, sizeof g_options.password, rest);
      break;
    case 'S':
      if (rest[0] == 0 || rest[0] == '1') {
        g_options.silentMode = 1;
        g_options.silentFromCommandLine = true;
      } else if (rest[0] == '2') {
        g_options.silentMode = 2;
        g_options.silentFromCommandLine = true;
      } else if (rest[0] == 'p') {
        copyBounded(g_options.setupParameters, sizeof g_options.setupParameters, rest + 1);
      }
      break;
    default:
      break;
  }
}

}  // namespace

void parseCommandLine(const char* commandLine) {
  if (!commandLine) return;
  char word[kWordChars];
  const char* p = commandLine;
  bool programName = true;
  for (;;) {
    while (*p == ' ' || *p == '\t') p++;
    if (!*p) break;
    p = readWord(p, word);
    if (programName) {
      programName = false;
      continue;
    }
    applySwitch(word);
  }
  // The typed-in copy of a password does not stay on the stack.
  volatile char* w = word;
  for (size_t i = 0; i < sizeof word; i++) w[i] = 0;
}
