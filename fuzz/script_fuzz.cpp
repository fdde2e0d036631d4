// The installation script: every phase of a run over the input as the
// archive comment, in the order a run takes them. The actions run dry: this
// target's runSetupProgram, deleteByMask, createShortcut and
// removeTempFolder replace the Linux module's (script/actions_posix.cpp is
// then not linked) and do everything the real ones do before they start,
// delete or write anything: the splits of the command and its words, the
// checks that a mask or a subfolder stays inside, the shortcut's source.
// Folders the phases touch (home, configuration, temporary) lie below the
// target's folder in memory.
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz_support.h"
#include "run/run_state.h"
#include "run/script_phase.h"
#include "script/actions.h"
#include "script/script.h"
#include "util/paths.h"
#include "util/strings.h"

namespace {
uint32_t g_seen;  // keeps what the dry actions look at from being optimised away
void look(const char* text) {
  for (const char* p = text; *p; p++) g_seen = g_seen * 31 + uint8_t(*p);
}
}  // namespace

void runSetupProgram(char* command, bool) {
  if (std::strlen(command) >= 1014) return;
  char* program = nullptr;
  char* parameters = nullptr;
  splitSetupCommand(command, &program, &parameters, false);
  static char parameterText[kScriptLineChars];
  copyString(parameterText, parameters ? parameters : "", sizeof parameterText);
  char* words[258];
  size_t count = splitParameterWords(parameterText, words, 256);
  if (count > 256) std::abort();
  look(program);
  for (size_t i = 0; i < count; i++) look(words[i]);
}

void deleteByMask(const char* mask) {
  if (!maskStaysInside(mask)) return;
  look(mask);
}

void createShortcut(const char* const fields[6]) {
  if (!subfolderStaysInside(fields[2])) return;
  char source[kPathChars];
  static char arguments[kScriptLineChars];
  splitShortcutSource(fields[1], source, arguments, false);
  look(source);
  char* words[256];
  size_t count = splitParameterWords(arguments, words, 256);
  for (size_t i = 0; i < count; i++) look(words[i]);
}

void removeTempFolder() { look(chosenTempFolder()); }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& base = fuzzFolder();
  for (const char* sub : {"/home", "/config", "/data", "/tmp", "/cwd"})
    mkdir((base + sub).c_str(), 0700);
  setenv("HOME", (base + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
  setenv("TMPDIR", (base + "/tmp").c_str(), 1);
  if (chdir((base + "/cwd").c_str()) != 0) std::abort();
  setScriptPhaseRunner(runScriptPhase);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The comment as the run holds it: a terminated copy.
  char* script = static_cast<char*>(std::malloc(size + 1));
  if (!script) return 0;
  std::memcpy(script, data, size);
  script[size] = 0;
  beginFuzzInput();
  g_state.commentText = script;
  g_state.commentLength = size;
  static const ScriptPhase order[] = {PhaseStart,    PhaseTexts,  PhaseLicense,   PhaseTempFolder,
                                      PhasePresetup, PhaseDelete, PhaseShortcuts, PhaseSetup};
  runToEnd([&] {
    for (ScriptPhase phase : order) runPhase(nullptr, phase);
    char folder[kPathChars];
    copyString(folder, g_state.defaultPath, sizeof folder);
    loadSavedDestination(folder);
    saveDestination(folder);
  });
  releaseScriptText(&g_state.introText);
  releaseScriptText(&g_state.licenseText);
  g_state.commentText = nullptr;
  std::free(script);
  emptyFuzzFolder(fuzzFolder() + "/tmp");
  emptyFuzzFolder(fuzzFolder() + "/config");
  return 0;
}
