#include "run/command_line.h"

#include <cstring>

#include "crypt/secure_wipe.h"
#include "run/run_state.h"
#include "util/strings.h"

namespace {

constexpr size_t kWordChars = 1024;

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
      copyString(g_options.destination, rest, sizeof g_options.destination);
      break;
    case 'E':
      if (std::strcmp(rest, "l") == 0) {
        g_options.elevated = true;
      } else if (rest[0] == 'l' && rest[1] == ':') {
        // The channel's name: letters, digits and '-' only, so it can name
        // nothing but a channel of its own.
        const char* name = rest + 2;
        size_t n = std::strspn(name, "0123456789abcdefABCDEFghijklmnopqrstuvwxyzGHIJKLMNOPQRSTUVWXYZ-");
        if (n == std::strlen(name) && n > 0 && n < sizeof g_options.elevationChannel) {
          g_options.elevated = true;
          copyString(g_options.elevationChannel, name, sizeof g_options.elevationChannel);
        }
      }
      break;
    case 'L':
      if (rest[0]) copyString(g_options.logPath, rest, sizeof g_options.logPath);
      break;
    case 'P':
      copyString(g_options.password, rest, sizeof g_options.password);
      break;
    case 'Q':
      if (rest[0] == 0) {
        g_options.quiet = true;
        g_options.silentMode = 1;
        g_options.silentFromCommandLine = true;
      }
      break;
    case 'S':
      if (rest[0] == 0 || rest[0] == '1') {
        g_options.silentMode = 1;
        g_options.silentFromCommandLine = true;
      } else if (rest[0] == '2') {
        g_options.silentMode = 2;
        g_options.silentFromCommandLine = true;
      } else if (rest[0] == 'p') {
        copyString(g_options.setupParameters, rest + 1, sizeof g_options.setupParameters);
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
  secureWipe(word, sizeof word);
}

void maskCommandLinePassword(const char* commandLine, char* out, size_t outSize) {
  if (!out || outSize == 0) return;
  out[0] = 0;
  if (!commandLine) return;
  size_t n = 0;
  const char* p = commandLine;
  while (*p && n < outSize - 1) {
    if (*p == ' ' || *p == '\t') {
      out[n++] = *p++;
      continue;
    }
    // One word, split exactly as parseCommandLine splits it; index counts
    // the word's characters without its quotes.
    bool quoted = false;
    size_t index = 0;
    char first = 0;
    bool password = false;
    for (; *p && n < outSize - 1; p++) {
      char c = *p;
      if (c == '"') {
        quoted = !quoted;
        out[n++] = c;
        continue;
      }
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (index == 0) first = c;
      if (index == 1) password = (first == '-' || first == '/') && upperOemChar(c) == 'P';
      out[n++] = (password && index >= 2) ? '*' : c;
      index++;
    }
  }
  out[n] = 0;
}
