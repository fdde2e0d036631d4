/*
 * Keeps the destination and caption that the script chose for the console run, and asks the
 * script's yes/no questions on stderr with answers read from stdin. Each question counts as
 * declined when stdin is not a terminal, so a run without a terminal never blocks waiting.
 */
#include "script/console_script.h"

#include <cstdio>
#include <cstdlib>

#include "run/run_state.h"
#include "ui/console/console_ui.h"
#include "ui/html_text.h"
#include "util/paths.h"
#include "util/strings.h"

namespace {

// "" means none; only resetConsoleScript and the keep functions change these.
char g_destination[kPathChars];
char g_caption[kScriptLineChars];

// Script texts reach the terminal without the control characters that could
// drive it.
void printPlain(const char* text) {
  for (const char* p = text; *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\r') continue;
    // Newline and tab pass, a carriage return is dropped, and other control characters print as
    // "?".
    bool control = (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F;
    std::fputc(control ? '?' : c, stderr);
  }
}

bool askYesNo(const char* question) {
  if (!console_sys::stdinIsTerminal()) return false;
  printPlain(question);
  std::fputs(" [y/N] ", stderr);
  std::fflush(stderr);
  char answer[16];
  if (!console_sys::readLine(answer, sizeof answer, true)) return false;
  // Only an answer starting with y or Y counts as yes.
  return answer[0] == 'y' || answer[0] == 'Y';
}

}  // namespace

const char* scriptDestination() { return g_destination; }

void keepScriptDestination(const char* folder) {
  copyString(g_destination, folder, sizeof g_destination);
  toNativeSeparators(g_destination);
}

const char* scriptCaption() { return g_caption; }

void keepScriptCaption(const char* caption) { copyString(g_caption, caption, sizeof g_caption); }

bool askConsoleQuestion(const char* question, const char* caption) {
  if (!console_sys::stdinIsTerminal()) return false;
  if (caption[0]) {
    printPlain(caption);
    std::fputc('\n', stderr);
  }
  return askYesNo(question);
}

bool confirmLicenseOnConsole() {
  char* license = g_state.licenseText;
  if (!license) return true;
  // Cleared before any return, so the text is freed exactly once, here.
  g_state.licenseText = nullptr;
  if (!console_sys::stdinIsTerminal()) {
    std::free(license);
    return false;
  }
  char* plain = license;
  // plain is either the license itself or a converted copy, and the original is freed once it is
  // converted.
  if (hasClosingTag(license)) {
    plain = htmlToPlainText(license);
    std::free(license);
  }
  if (g_caption[0]) {
    printPlain(g_caption);
    std::fputs("\n\n", stderr);
  }
  if (plain) printPlain(plain);
  std::fputc('\n', stderr);
  // This frees whichever buffer plain holds.
  std::free(plain);
  return askYesNo("Do you accept the license?");
}

void resetConsoleScript() {
  g_destination[0] = 0;
  g_caption[0] = 0;
}
