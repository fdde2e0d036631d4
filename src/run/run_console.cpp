#include "run/run_console.h"

#include <cstdio>
#include <cstring>

#include "archive/archive_reader.h"
#include "crypt/key_derivation.h"
#include "crypt/secure_wipe.h"
#include "extract/extractor.h"
#include "extract/service_data.h"
#include "run/command_line.h"
#include "run/exit_state.h"
#include "run/run_state.h"
#include "ui/messages.h"
#include "ui/pane.h"
#include "unpack/crc32.h"
#include "util/file_system.h"
#include "util/strings.h"

namespace {

void wipe(char* text, size_t size) { secureWipe(text, size); }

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
}

}  // namespace

int runConsole(const char* commandLine, const char* modulePath, const ConsolePlatform& platform) {
  fillLeadByteTable();
  buildCrcTable();
  if (commandLine) {
    parseCommandLine(commandLine);
    // Started programs learn the switches, not the password.
    static char published[32768];
    maskCommandLinePassword(commandLine, published, sizeof published);
    platform.setEnvironment("sfxcmd", published);
  }
  copyString(g_state.modulePath, modulePath, sizeof g_state.modulePath);
  platform.setEnvironment("sfxname", g_state.modulePath);

  // Without anyone to ask, existing files are kept unless a policy says
  // otherwise.
  if (g_options.silentMode != 0 && !g_options.overwriteAll) g_options.skipExisting = true;

  size_t length = 0;
  char* comment = readArchiveComment(g_state.modulePath, &length);
  g_state.commentText = comment;
  g_state.commentLength = length;
  if (comment && g_options.silentMode == 0) {
    printText(comment, length);
    std::fflush(stdout);
  }

  bool ready = true;
  if (g_options.destination[0]) {
    makePath(g_options.destination, nullptr, false);
    if (!platform.enterFolder(g_options.destination)) {
      appendErrorLine(loadText(MsgCannotCreateFolder), g_options.destination);
      setExitCode(9);
      ready = false;
    }
  }
  int code;
  if (ready) {
    g_state.extracting = true;
    extractArchive(g_state.modulePath);
    g_state.extracting = false;
  }
  code = g_exit.code;
  if (code == 0 && g_state.cancelState != 0) setExitCode(255);
  code = g_exit.code;
  g_state.cancelState = 2;

  wipe(g_state.enteredPassword, sizeof g_state.enteredPassword);
  wipe(g_options.password, sizeof g_options.password);
  wipeKeyCache();  // it holds copies of the passwords and their keys
  delete[] g_state.commentText;
  g_state.commentText = nullptr;
  g_state.commentLength = 0;
  return code;
}
