/*
 * Runs the four stages of an installation over the shared records g_options and g_state, and calls
 * the front end only at fixed points. The archive comment read in openInstallation is the script
 * that every later phase runs over. finishInstallFlow frees it together with the script texts and
 * wipes the secrets.
 */
#include "run/install_flow.h"

#include "archive/archive_reader.h"
#include "crypt/key_derivation.h"
#include "crypt/secure_wipe.h"
#include "extract/extractor.h"
#include "extract/service_data.h"
#include "run/command_line.h"
#include "run/exit_state.h"
#include "run/run_state.h"
#include "run/script_phase.h"
#include "script/actions.h"
#include "script/script.h"
#include "unpack/crc32.h"
#include "util/strings.h"

namespace {

bool hasScript() { return g_state.commentText && g_state.commentLength >= 1; }

// readArchiveComment makes the comment with new[].
void releaseComment() {
  delete[] g_state.commentText;
  g_state.commentText = nullptr;
  g_state.commentLength = 0;
}

}  // namespace

void startInstallFlow(const char* commandLine, const char* modulePath,
                      void (*setEnvironment)(const char* name, const char* value)) {
  fillLeadByteTable();
  buildCrcTable();
  if (commandLine) {
    parseCommandLine(commandLine);
    // Started programs learn the switches, not the password.
    static char published[32768];
    // The static buffer keeps the masked copy alive after the call returns, and a longer command
    // line is cut at 32767 characters.
    maskCommandLinePassword(commandLine, published, sizeof published);
    setEnvironment("sfxcmd", published);
  }
  copyString(g_state.modulePath, modulePath ? modulePath : "", sizeof g_state.modulePath);
  setEnvironment("sfxname", g_state.modulePath);
}

bool openInstallation(InstallFront& front) {
  void* window = front.window();
  // Errors while reading the script become pane lines, and a pane with
  // messages keeps them instead of the introduction.
  g_state.paneHasMessages = false;
  // A comment left from an earlier call is freed first, so opening again does not leak it.
  releaseComment();
  size_t length = 0;
  g_state.commentText = readArchiveComment(g_state.modulePath, &length);
  // A null comment forces the length to 0, so hasScript stays false whatever length holds.
  g_state.commentLength = g_state.commentText ? length : 0;

  if (hasScript()) runPhase(window, PhaseStart);
  if (!g_state.paneHasMessages && g_options.silentMode == 0) front.showDefaultIntroduction();
  // Without a script there are no texts and no license to ask about, so the run may go on at once.
  if (!hasScript()) return true;

  runPhase(window, PhaseTexts);
  if (g_state.introText) {
    if (g_options.silentMode == 0) front.showIntroText(g_state.introText);
    releaseScriptText(&g_state.introText);
  }
  // The license dialog runs the license phase itself when it opens.
  if (g_options.silentMode != 1 && !front.askLicense()) {
    // Silent mode 1 skips the question entirely. A refusal sets the stop request, so no extraction
    // follows.
    g_state.cancelState = 1;
    return false;
  }
  runPhase(window, PhaseTempFolder);
  return true;
}

InstallResult runInstallation(InstallFront& front, const char* folder) {
  front.beginInstall();
  if (!front.prepareDestination(folder ? folder : "")) return InstallNotStarted;

  // The destination is the current folder from here on.
  saveDestination(folder ? folder : "");
  void* window = front.window();
  g_state.extracting = true;
  front.setBusy(true);
  runPhase(window, PhasePresetup);
  runPhase(window, PhaseDelete);
  extractArchive(g_state.modulePath);
  runPhase(window, PhaseShortcuts);
  // Setup runs without a window, and only after a clean extraction: a cancel or any error line
  // skips it.
  if (g_state.cancelState == 0 && g_state.errorLineCount == 0) runPhase(nullptr, PhaseSetup);
  front.setBusy(false);
  g_state.extracting = false;

  // A cancel wins here: errors followed by a cancel still return InstallDone.
  if (g_state.errorLineCount >= 1 && g_state.cancelState == 0) {
    g_state.finished = true;
    return InstallHadErrors;
  }
  return InstallDone;
}

int finishInstallFlow() {
  if (g_options.tempMode) removeTempFolder();
  // A slot already holding 9 keeps 9; only an empty slot becomes 255 on a cancel.
  if (g_exit.code == ExitSuccess && g_state.cancelState != 0) setExitCode(ExitUserBreak);
  g_state.cancelState = 2;
  wipeRunSecrets();
  releaseComment();
  releaseScriptText(&g_state.introText);
  releaseScriptText(&g_state.licenseText);
  return g_exit.code;
}
