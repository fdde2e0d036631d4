// The console module's actions: programs are started directly (never
// through a shell), deletions stay inside the destination and never follow
// a link out of it, shortcuts are desktop entries.
#define _XOPEN_SOURCE 700
#include "script/actions.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "run/run_state.h"
#include "script/script.h"
#include "util/file_system.h"
#include "util/paths.h"
#include "util/strings.h"

namespace {

int removeEntry(const char* path, const struct stat*, int type, struct FTW*) {
  if (type == FTW_DP)
    rmdir(path);
  else
    unlink(path);
  return 0;
}

// Removes path and, for a real folder, everything in it. Links are removed,
// never followed.
void removeTree(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlink(path);
    return;
  }
  nftw(path, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool currentFolder(char* out) {
  if (!getcwd(out, kPathChars)) return false;
  return true;
}

// Whether the folder that holds path is folder or lies below it, links
// resolved: a link inside the destination must not carry a deletion out.
bool parentInside(const char* path, const char* folder) {
  char parent[kPathChars];
  copyString(parent, path, sizeof parent);
  char* slash = std::strrchr(parent, '/');
  if (!slash) return false;
  if (slash == parent)
    slash[1] = 0;
  else
    *slash = 0;
  char real[PATH_MAX];
  if (!realpath(parent, real)) return false;
  size_t n = std::strlen(folder);
  return std::strncmp(real, folder, n) == 0 && (real[n] == 0 || real[n] == '/' || n == 1);
}

// Control characters would end a desktop entry's line and start another
// key; they become spaces.
void putEntryValue(FILE* out, const char* text) {
  for (const char* p = text; *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\\')
      std::fputs("\\\\", out);
    else
      std::fputc(c < 0x20 || c == 0x7F ? ' ' : c, out);
  }
}

// One argument of an Exec key: always quoted, with the characters the
// desktop entry rules reserve escaped.
void putExecArgument(FILE* out, const char* arg) {
  std::fputc('"', out);
  for (const char* p = arg; *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '`' || c == '$')
      std::fprintf(out, "\\\\%c", c);
    else if (c == '\\')
      std::fputs("\\\\\\\\", out);
    else if (c == '%')
      std::fputs("%%", out);
    else
      std::fputc(c < 0x20 || c == 0x7F ? ' ' : c, out);
  }
  std::fputc('"', out);
}

// $XDG_DATA_HOME/applications, or $XDG_CONFIG_HOME/autostart for the
// startup letter.
bool shortcutFolder(char letter, char* out) {
  const char* xdg = std::getenv(letter == 'T' ? "XDG_CONFIG_HOME" : "XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  const char* tail = letter == 'T' ? "autostart" : "applications";
  int n;
  if (xdg && xdg[0] == '/')
    n = std::snprintf(out, kPathChars, "%s/%s", xdg, tail);
  else if (home && home[0] == '/')
    n = std::snprintf(out, kPathChars, "%s/%s/%s", home,
                      letter == 'T' ? ".config" : ".local/share", tail);
  else
    return false;
  return n > 0 && size_t(n) < kPathChars;
}

}  // namespace

void runSetupProgram(char* command, bool isPresetup) {
  if (std::strlen(command) >= 1014) return;
  char* program = nullptr;
  char* parameters = nullptr;
  splitSetupCommand(command, &program, &parameters, false);
  static char parameterText[kScriptLineChars];
  copyString(parameterText, parameters ? parameters : "", sizeof parameterText);
  if (g_options.setupParameters[0])
    copyString(parameterText, g_options.setupParameters, sizeof parameterText);
  if (!program[0]) return;

  char file[kPathChars];
  if (fileExists(program, nullptr)) {
    getFullPath(program, file);
  } else {
    if (isPresetup) {
      char withExe[kPathChars];
      copyString(withExe, program, sizeof withExe);
      appendString(withExe, ".exe", sizeof withExe);
      if (!fileExists(withExe, nullptr)) return;
    }
    // As written: a name without a folder is looked up in PATH.
    copyString(file, program, sizeof file);
  }
  toNativeSeparators(file);

  constexpr size_t kMaxWords = 256;
  char* argv[kMaxWords + 2];
  argv[0] = file;
  size_t count = splitParameterWords(parameterText, argv + 1, kMaxWords);
  argv[count + 1] = nullptr;

  pid_t pid = fork();
  if (pid < 0) return;
  if (pid == 0) {
    if (std::strchr(file, '/'))
      execv(file, argv);
    else
      execvp(file, argv);
    _exit(127);
  }
  if (g_options.tempMode || isPresetup) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

void deleteByMask(const char* value) {
  if (!maskStaysInside(value)) return;
  char folder[kPathChars];
  if (!currentFolder(folder)) return;
  // At the root of the file system a wildcard would reach every folder of
  // the machine.
  if (std::strcmp(folder, "/") == 0 && hasWildcards(value, nullptr)) return;
  char mask[kPathChars];
  copyString(mask, folder, sizeof mask);
  if (mask[std::strlen(mask) - 1] != '/') appendString(mask, "/", sizeof mask);
  size_t base = std::strlen(mask);
  appendString(mask, value, sizeof mask);
  if (std::strlen(mask) - base != std::strlen(value)) return;  // cut: would name something else
  toNativeSeparators(mask);

  FindFile find;
  find.setMask(mask);
  FindData data;
  while (find.findNext(&data)) {
    char path[kPathChars];
    copyString(path, data.name, sizeof path);
    toNativeSeparators(path);
    if (parentInside(path, folder)) removeTree(path);
  }
}

void createShortcut(const char* const fields[6]) {
  char letter = toUpperChar(fields[0][0]);
  if (!subfolderStaysInside(fields[2])) return;
  char source[kPathChars];
  static char arguments[kScriptLineChars];
  splitShortcutSource(fields[1], source, arguments, false);
  if (!source[0]) return;
  char target[kPathChars];
  getFullPath(source, target);
  toNativeSeparators(target);

  char link[kPathChars];
  if (!shortcutFolder(letter, link)) return;
  if (fields[2][0]) {
    appendString(link, "/", sizeof link);
    appendString(link, fields[2], sizeof link);
  }
  char name[kPathChars];
  // Named after the source without its arguments: field 2 as written would
  // carry them, quotes included, into the file name.
  copyString(name, pointToName(fields[4][0] ? fields[4] : source), sizeof name);
  if (hasExtension(name, "lnk")) *pointToExtension(name) = 0;
  if (!name[0]) return;
  if (!hasExtension(name, "desktop")) appendString(name, ".desktop", sizeof name);
  size_t before = std::strlen(link) + 1 + std::strlen(name);
  appendString(link, "/", sizeof link);
  appendString(link, name, sizeof link);
  if (std::strlen(link) != before) return;
  toNativeSeparators(link);
  makePath(link, nullptr, true);

  int fd = open(link, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  FILE* out = fdopen(fd, "w");
  if (!out) {
    close(fd);
    return;
  }
  char title[kPathChars];
  copyString(title, name, sizeof title);
  if (char* ext = pointToExtension(title)) *ext = 0;
  std::fputs("[Desktop Entry]\nType=Application\nName=", out);
  putEntryValue(out, title);
  if (fields[3][0]) {
    std::fputs("\nComment=", out);
    putEntryValue(out, fields[3]);
  }
  std::fputs("\nExec=", out);
  putExecArgument(out, target);
  constexpr size_t kMaxWords = 256;
  char* words[kMaxWords];
  size_t count = splitParameterWords(arguments, words, kMaxWords);
  for (size_t i = 0; i < count; i++) {
    std::fputc(' ', out);
    putExecArgument(out, words[i]);
  }
  char workFolder[kPathChars];
  copyString(workFolder, target, sizeof workFolder);
  removeNamePart(workFolder);
  if (workFolder[0]) {
    std::fputs("\nPath=", out);
    putEntryValue(out, workFolder);
  }
  if (fields[5][0]) {
    char icon[kPathChars];
    getFullPath(fields[5], icon);
    toNativeSeparators(icon);
    std::fputs("\nIcon=", out);
    putEntryValue(out, icon);
  }
  std::fputc('\n', out);
  std::fclose(out);
}

void removeTempFolder() {
  if (g_state.tempModeDeclined) return;
  const char* chosen = chosenTempFolder();
  if (!chosen[0]) return;
  char folder[kPathChars];
  if (!currentFolder(folder)) return;
  if (compareNoCaseN(pointToName(folder), "VylSFX", 6) != 0) return;
  char wanted[kPathChars];
  copyString(wanted, chosen, sizeof wanted);
  toNativeSeparators(wanted);
  // Only the folder this run made and is standing in.
  char real[PATH_MAX];
  if (!realpath(wanted, real) || std::strcmp(real, folder) != 0) return;
  if (chdir("..") != 0) return;
  removeTree(folder);
}
