// Linux self-extracting module: the module's run with the console front end.
// The archive is appended to this program's own file.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "run/run_console.h"
#include "run/script_phase.h"
#include "script/actions.h"
#include "script/script.h"
#include "ui/message_table.h"
#include "ui/messages.h"
#include "ui/pane.h"
#include "ui/console/console_ui.h"
#include "ui/user_interface.h"

namespace {

bool enterFolder(const char* folder) { return chdir(folder) == 0; }

// A script phase may start programs: the lines gathered so far go out
// before anything they print.
void runPhaseAfterLines(void* window, const char* script, ScriptPhase phase) {
  std::fflush(stderr);
  runScriptPhase(window, script, phase);
}

void setEnvironment(const char* name, const char* value) { setenv(name, value, 1); }

// The command line as one text, the way the module parses it: words that
// hold blanks are quoted (a '"' inside a word cannot be passed on).
void joinArguments(int argc, char** argv, char* out, size_t outSize) {
  size_t used = 0;
  out[0] = 0;
  for (int i = 0; i < argc; i++) {
    const char* arg = argv[i];
    bool quote = arg[0] == 0 || std::strpbrk(arg, " \t") != nullptr;
    size_t need = std::strlen(arg) + (quote ? 2 : 0) + (i ? 1 : 0);
    if (used + need + 1 > outSize) break;
    if (i) out[used++] = ' ';
    if (quote) out[used++] = '"';
    for (const char* p = arg; *p; p++)
      if (*p != '"') out[used++] = *p;
    if (quote) out[used++] = '"';
    out[used] = 0;
  }
}

// Hides the value of every password switch ("-p" or "/p") from the process's
// own argument area, which others see as its command line, once it has been
// joined into the text the module parses.
// Quotes are dropped from the joined text, so they are skipped here too.
void hidePasswordArguments(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    char* p = argv[i];
    char lead[2] = {0, 0};
    for (int k = 0; k < 2 && *p; p++)
      if (*p != '"') lead[k++] = *p;
    if ((lead[0] == '-' || lead[0] == '/') && (lead[1] == 'p' || lead[1] == 'P'))
      for (; *p; p++)
        if (*p != '"') *p = '*';
  }
}

}  // namespace

int main(int argc, char** argv) {
  static char commandLine[8192];
  joinArguments(argc, argv, commandLine, sizeof commandLine);
  hidePasswordArguments(argc, argv);

  char modulePath[1024];
  ssize_t n = readlink("/proc/self/exe", modulePath, sizeof modulePath - 1);
  if (n <= 0) {
    // Without /proc the program name is the best guess of our own file.
    std::strncpy(modulePath, argv[0], sizeof modulePath - 1);
    n = ssize_t(std::strlen(modulePath));
  }
  modulePath[n] = 0;

  // A translated installer carries its texts before the archive.
  if (loadMessageTableFile(modulePath)) setMessageLookup(tableText);

  // A file beyond the size limit (RLIMIT_FSIZE) is a write error the run
  // reports and cleans up after, not a signal that kills the process and
  // leaves the partial file behind.
  std::signal(SIGXFSZ, SIG_IGN);
  setScriptPhaseRunner(runPhaseAfterLines);
  setFatalCleanup(removeTempFolder);
  static ConsoleUi ui;
  ui.bufferLines();
  ui.catchInterrupt();
  setUserInterface(&ui);
  const ConsolePlatform platform = {enterFolder, setEnvironment};
  int code = runConsole(commandLine, modulePath, platform);
  setUserInterface(nullptr);
  return code;
}
