/*
 * Applies the run-wide rules around each question before and after the installed front end is
 * asked. A password from the command line, or one typed earlier, is reused without asking, and
 * quiet mode answers as a cancel or a "no". "All" answers and cancels are written into g_options
 * and g_state, so later calls and the rest of the engine see them.
 */
#include "ui/prompts.h"

#include <cstring>

#include "crypt/secure_wipe.h"
#include "util/strings.h"
#include "run/run_state.h"
#include "ui/user_interface.h"
#include "util/file_system.h"

bool askPassword(int mode, const char* name, char* out, size_t outSize) {
  if (!out || !outSize) return false;
  if (g_options.password[0]) {
    copyString(out, g_options.password, outSize);
    return out[0] != 0;
  }
  // The prompt is shown only while no password has been entered in this run; after that the cached
  // one is handed out again.
  if (!g_state.enteredPassword[0]) {
    char typed[kPasswordChars] = {};
    // Unattended, nobody can type one: as if the prompt was cancelled.
    bool ok = !g_options.quiet &&
              userInterface().promptPassword(mode, name ? name : "", typed, sizeof typed);
    if (!ok) {
      secureWipe(typed, sizeof typed);
      out[0] = 0;
      g_state.cancelState = 1;
      return false;
    }
    copyString(g_state.enteredPassword, typed, sizeof g_state.enteredPassword);
    secureWipe(typed, sizeof typed);
  }
  copyString(out, g_state.enteredPassword, outSize);
  // Storing the answer in g_options.password makes every later call take the command-line branch
  // above and never prompt again.
  if (out[0]) copyString(g_options.password, out, sizeof g_options.password);
  return out[0] != 0;
}

int askNextVolume(char* path, size_t pathSize) {
  if (g_options.quiet) return 0;
  // Any answer other than 1 from the front end counts as Cancel.
  return userInterface().promptNextVolume(path, pathSize) == 1 ? 1 : 0;
}

void askReplace(char* answer, char* path, size_t pathSize, uint32_t newSize,
                uint32_t newDosTime) {
  for (;;) {
    char choice;
    if (g_options.overwriteAll)
      choice = 'Y';
    else if (g_options.skipExisting || g_options.quiet)
      choice = 'N';  // unattended, an existing file is kept unless told otherwise
    else
      choice = userInterface().promptReplace(path, pathSize, newSize, newDosTime);
    switch (choice) {
      case 'A':
        g_options.overwriteAll = true;
        [[fallthrough]];
      case 'Y':
        *answer = 'Y';
        // The existing file is split from its hard link and stripped of its attributes before the
        // engine overwrites it.
        separateHardLink(path, nullptr);
        clearAttributes(path, nullptr);
        return;
      case 'L':
        g_options.skipExisting = true;
        [[fallthrough]];
      case 'N':
        *answer = 'N';
        return;
      case 'R':
        *answer = 'R';
        return;
      case 'C':
        g_state.cancelState = 1;
        *answer = 'C';
        return;
      case 0:
        // The loop asks again with the same flags, so a rename backed out of returns to the same
        // question.
        continue;  // the rename was cancelled: ask again
      default:
        return;
    }
  }
}
