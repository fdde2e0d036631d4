#include "run/run_console.h"

#include <cstdio>
#include <cstring>

#include "crypt/secure_wipe.h"
#include "run/exit_state.h"
#include "run/install_flow.h"
#include "run/run_log.h"
#include "run/run_state.h"
#include "run/script_phase.h"
#include "script/console_script.h"
#include "ui/messages.h"
#include "ui/pane.h"
#include "util/file_system.h"

namespace {

// The comment comes from the archive: control characters other than line
// ends and tabs are not passed to the terminal, so a comment cannot drive
// it with escape sequences.
void printText(const char* text, size_t length) {
  for (size_t i = 0; i < length; i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool control = (c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c == 0x7F;
    std::fputc(control ? '?' : c, stdout);
  }
  if (length && text[length - 1] != '\n') std::fputc('\n', stdout);
  std::fflush(stdout);
}

size_t textLength(const char* text) {
  size_t n = 0;
  while (text[n]) n++;
  return n;
}

// The console presents on stdout and has nobody to ask but the prompts of
// the user seam: its introduction is the comment itself.
class ConsoleFront final : public InstallFront {
 public:
  explicit ConsoleFront(const ConsolePlatform& platform) : platform_(platform) {}

  void* window() override { return nullptr; }
  void showDefaultIntroduction() override {
    if (g_state.commentText) printText(g_state.commentText, g_state.commentLength);
  }
  void showIntroText(const char* html) override { printText(html, textLength(html)); }
  // The license is shown on the terminal and needs a yes there; without a
  // terminal nobody can accept it.
  bool askLicense() override {
    runPhase(nullptr, PhaseLicense);
    return confirmLicenseOnConsole();
  }
  void beginInstall() override {}
  bool prepareDestination(const char* folder) override {
    if (!folder[0]) return true;
    makePath(folder, nullptr, false);
    if (platform_.enterFolder(folder)) return true;
    appendErrorLine(loadText(MsgCannotCreateFolder), folder);
    setExitCode(ExitCreate);
    return false;
  }
  void setBusy(bool) override {}

 private:
  const ConsolePlatform& platform_;
};

}  // namespace

int runConsole(char* commandLine, const char* modulePath, const ConsolePlatform& platform) {
  startInstallFlow(commandLine, modulePath, platform.setEnvironment);
  if (commandLine) secureWipe(commandLine, std::strlen(commandLine));
  startRunLog();
  // Without anyone to ask, existing files are kept unless a policy says
  // otherwise.
  if (g_options.silentMode != 0 && !g_options.overwriteAll) g_options.skipExisting = true;

  ConsoleFront front(platform);
  // The "-d" folder, else the one the script chose, else the current one.
  if (openInstallation(front))
    runInstallation(front, g_options.destination[0] ? g_options.destination : scriptDestination());
  const int code = finishInstallFlow();
  logExitCode(code);
  return code;
}
