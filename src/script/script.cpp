/*
 * Runs the script in phases. runScriptPhase is called once per phase with the whole script text,
 * reads it line by line, and acts only on commands that belong to that phase, while Silent and
 * Overwrite apply in every phase. The file also resolves a Path value into a folder, turns a
 * folder into a saved-destination value name, picks a free temporary folder name and splits the
 * TempMode question. The chosen temporary folder and the start window outlive each phase and are
 * read through chosenTempFolder and startDialogWindow until resetScriptState clears them.
 */
#include "script/script.h"

#include <cstdlib>
#include <cstring>

#include "run/run_state.h"
#include "script/actions.h"
#include "script/script_parser.h"
#include "script/script_platform.h"
#include "util/file_system.h"
#include "util/paths.h"
#include "util/strings.h"

namespace {

// The order must match kCommandNames, and CmdNone doubles as their count.
enum Command {
  CmdDelete,
  CmdText,
  CmdTitle,
  CmdPath,
  CmdSilent,
  CmdOverwrite,
  CmdSetup,
  CmdTempMode,
  CmdLicense,
  CmdPresetup,
  CmdShortcut,
  CmdSavePath,
  CmdNone
};

const char* const kCommandNames[] = {"Delete",   "Text",      "Title",    "Path",
                                     "Silent",   "Overwrite", "Setup",    "TempMode",
                                     "License",  "Presetup",  "Shortcut", "SavePath"};

// The match ignores case; an unknown name gives CmdNone and the line is ignored.
Command lookUp(const char* name) {
  for (int i = 0; i < CmdNone; i++)
    if (compareNoCase(name, kCommandNames[i]) == 0) return static_cast<Command>(i);
  return CmdNone;
}

char g_tempFolder[kPathChars];
void* g_startWindow;

// Appends text to introText, joined to an earlier text by "<br>".
void appendIntroText(const char* text) {
  size_t oldLength = g_state.introText ? std::strlen(g_state.introText) : 0;
  size_t newLength = std::strlen(text);
  // The extra 5 bytes are "<br>" and the terminator. Example: "ab" plus "cd" needs 2+2+5 = 9
  // bytes, exactly "ab<br>cd" with its end.
  char* joined = static_cast<char*>(std::realloc(g_state.introText, oldLength + newLength + 5));
  if (!joined) return;  // the earlier text stays as it was
  if (g_state.introText)
    std::memcpy(joined + oldLength, "<br>", 5);
  else
    joined[0] = 0;
  g_state.introText = joined;
  std::strcat(joined, text);
}

void setSilent(const char* value) {
  // A silentMode of 1, set by the quiet hand-over, is never changed by the script.
  if (g_options.silentMode == 1) return;
  // A leading digit gives its value, so "Silent=0" gives 0; anything else, including an empty
  // value, gives 2.
  g_options.silentMode = isDecimalDigit(value[0]) ? value[0] - '0' : 2;
}

void setOverwrite(const char* value) {
  // An empty value acts as "1"; an unknown character leaves both options unchanged.
  switch (value[0]) {
    case 0:
    case '1':
      g_options.overwriteAll = true;
      g_options.skipExisting = false;
      break;
    case '0':
      g_options.overwriteAll = false;
      g_options.skipExisting = false;
      break;
    case '2':
      g_options.overwriteAll = false;
      g_options.skipExisting = true;
      break;
    default:
      break;
  }
}

void runPathCommand(void* window, const char* value) {
  char folder[kPathChars];
  if (!resolvePathValue(value, folder)) return;
  showDestinationChoice(window, folder, g_state.defaultPath);
}

void startTempFolder(void* window, const char* value, const char* field1, const char* field2) {
  char base[kPathChars];
  // Without a temporary base nothing is shown, and g_tempFolder stays empty.
  if (!temporaryFolder(base, sizeof base)) return;
  makeTempFolderName(base, g_tempFolder);
  showDestination(window, g_tempFolder);
  // The folder is shown even when no question is asked: with an empty value, or when silence came
  // from the command line.
  if (!value[0] || g_options.silentFromCommandLine) return;
  static char question[kScriptLineChars], caption[kScriptLineChars];
  splitTempModeQuestion(value, field1, field2, question, caption);
  // Declining records tempModeDeclined and cancelState 1, and ends the dialog with 1.
  if (!askScriptQuestion(window, question, caption)) {
    g_state.tempModeDeclined = true;
    g_state.cancelState = 1;
    endStartDialog(window, 1);
  }
}

}  // namespace

void runScriptPhase(void* window, const char* script, ScriptPhase phase) {
  // The license and setup phases keep the window recorded by an earlier phase.
  if (phase != PhaseLicense && phase != PhaseSetup) g_startWindow = window;
  if (!script) return;
  // Static: a phase may run while another's actions wait, never nested, and
  // seven 4 KB buffers are too much for the stack of a dialog procedure.
  static char line[kScriptLineChars];
  static char value[kScriptLineChars];
  static char fields[6][kScriptLineChars];
  const char* pos = script;
  bool truncated = false, hasValue = false;
  while ((pos = readScriptLine(pos, line, value, sizeof line, &truncated, &hasValue))) {
    const char* f = value;
    for (int i = 0; i < 6; i++)
      f = splitScriptField(f, fields[i], sizeof fields[i], i == 0);
    switch (lookUp(line)) {
      case CmdDelete:
        if (phase == PhaseDelete) deleteByMask(value);
        break;
      case CmdText:
        if (phase == PhaseTexts) {
          if (hasValue) {
            appendIntroText(value);
          } else {
            char* block = readScriptBlock(pos);
            if (block) {
              appendIntroText(block);
              std::free(block);
            }
          }
        }
        break;
      case CmdTitle:
        if (phase == PhaseTexts) setScriptCaption(window, value);
        break;
      case CmdPath:
        // A destination given on the command line wins over Path.
        if (phase == PhaseTexts && !g_options.destination[0]) runPathCommand(window, value);
        break;
      case CmdSilent:
        setSilent(value);
        break;
      case CmdOverwrite:
        setOverwrite(value);
        break;
      case CmdSetup:
        if (phase == PhaseSetup) runSetupProgram(value, false);
        break;
      case CmdTempMode:
        if (phase == PhaseStart) {
          g_options.tempMode = true;
          // TempMode also makes the run silent (mode 2) unless a mode is already set.
          if (g_options.silentMode == 0) g_options.silentMode = 2;
        } else if (phase == PhaseTempFolder) {
          startTempFolder(window, value, fields[0], fields[1]);
        }
        break;
      case CmdLicense:
        if (phase == PhaseLicense) {
          if (value[0]) setScriptCaption(window, value);
          // A later License replaces the earlier text, which is freed first.
          std::free(g_state.licenseText);
          g_state.licenseText = readScriptBlock(pos);
        }
        break;
      case CmdPresetup:
        if (phase == PhasePresetup) runSetupProgram(value, true);
        break;
      case CmdShortcut:
        if (phase == PhaseShortcuts) {
          const char* const list[6] = {fields[0], fields[1], fields[2],
                                       fields[3], fields[4], fields[5]};
          createShortcut(list);
        }
        break;
      case CmdSavePath:
        if (phase == PhaseStart) g_options.savePath = true;
        break;
      case CmdNone:
        break;
    }
  }
}

bool resolvePathValue(const char* value, char* out) {
  const char* v = value;
  if (*v == '"') v++;
  size_t length = std::strlen(v);
  if (length >= kPathChars) return false;
  // "./app" becomes "app", and absolute or drive paths stay as they are. Anything else joins the
  // programs folder, e.g. App with C:\Program Files gives C:\Program Files\App.
  if (v[0] == '.' && isPathSeparator(static_cast<unsigned char>(v[1]))) {
    copyString(out, v + 2, kPathChars);
  } else if (isPathSeparator(static_cast<unsigned char>(v[0])) || (v[0] && v[1] == ':')) {
    copyString(out, v, kPathChars);
  } else {
    // Without a programs folder the value stands alone.
    if (!programsFolder(out, kPathChars)) out[0] = 0;
    size_t base = std::strlen(out);
    if (base && !isPathSeparator(static_cast<unsigned char>(*pointToLastChar(out))) &&
        base + 1 < kPathChars) {
      out[base++] = '\\';
      out[base] = 0;
    }
    // When the join would not fit, out keeps the programs folder only.
    if (base + length < kPathChars - 1) std::memcpy(out + base, v, length + 1);
  }
  // A closing quote at the very end goes with the opening one.
  char* lastQuote = findLastChar(out, '"');
  // Example: "C:\x" with both quotes becomes C:\x.
  if (lastQuote && lastQuote[1] == 0) *lastQuote = 0;
  // defaultPath keeps the resolved value before any saved folder replaces it, and saveDestination
  // uses it as the key.
  copyString(g_state.defaultPath, out, sizeof g_state.defaultPath);
  loadSavedDestination(out);
  return true;
}

// Example: C:\App becomes C%%App; the name is cut at outSize - 1 characters.
void registryValueName(const char* folder, char* out, size_t outSize) {
  if (outSize == 0) return;
  size_t n = 0;
  for (const char* p = folder; *p && n + 1 < outSize; p++) {
    char c = *p;
    out[n++] = (c == ':' || c == '\\' || c == '/') ? '%' : c;
  }
  out[n] = 0;
}

void loadSavedDestination(char* folder) {
  if (!g_options.savePath) return;
  char name[kPathChars];
  registryValueName(folder, name, sizeof name);
  char saved[kPathChars];
  // out changes only when a saved folder was found.
  if (loadSavedFolder(name, saved, sizeof saved)) copyString(folder, saved, kPathChars);
}

void saveDestination(const char* folder) {
  // Nothing is stored without SavePath, without a resolved Path value, or for an empty folder.
  if (!g_options.savePath || !g_state.defaultPath[0] || !folder[0]) return;
  char name[kPathChars];
  registryValueName(g_state.defaultPath, name, sizeof name);
  storeSavedFolder(name, folder);
}

void makeTempFolderName(const char* base, char* out) {
  for (unsigned n = 0;; n++) {
    char name[kFormatLimit];
    // With base /tmp/ this tries /tmp/VylSFX0, /tmp/VylSFX1 and so on, taking the first that does
    // not exist; at the largest unsigned value it takes that name regardless.
    formatString(name, "%s%s%u", base, "VylSFX", n);
    copyString(out, name, kPathChars);
    if (!fileExists(out, nullptr) || n == 0xFFFFFFFFu) return;
  }
}

void splitTempModeQuestion(const char* value, const char* field1, const char* field2,
                           char* question, char* caption) {
  const char* q = field1;
  caption[0] = 0;
  char before[kScriptLineChars];
  // Without a comma, question@caption splits at the first "@"; with a comma, field1 is the
  // question and field2 the caption. Example: Proceed?@Setup gives Proceed? and Setup.
  if (!findChar(value, ',')) {
    const char* at = findChar(value, '@');
    if (at) {
      size_t n = size_t(at - value);
      if (n >= sizeof before) n = sizeof before - 1;
      std::memcpy(before, value, n);
      before[n] = 0;
      q = before;
      copyString(caption, at + 1, kScriptLineChars);
    }
  } else {
    copyString(caption, field2, kScriptLineChars);
  }
  // An empty caption falls back to both fields, dropping any question taken before the "@".
  if (!caption[0]) {
    q = field1;
    copyString(caption, field2, kScriptLineChars);
  }
  constexpr size_t kQuestionChars = 2048;
  size_t n = 0;
  for (const char* p = q; *p && n < kQuestionChars; p++) {
    if (p[0] == '\\' && p[1] == 'n') {
      question[n++] = '\n';
      p++;
    } else if (p[0] == '\\' && p[1] == '\\') {
      question[n++] = '\\';
      p++;
    } else {
      question[n++] = *p;
    }
  }
  question[n] = 0;
}

const char* chosenTempFolder() { return g_tempFolder; }

void* startDialogWindow() { return g_startWindow; }

// Clears both, so the next run starts with no temporary folder and no window.
void resetScriptState() {
  g_tempFolder[0] = 0;
  g_startWindow = nullptr;
}
