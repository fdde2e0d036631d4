// "vylpack x" and "vylpack e": the module's extraction run from the maker,
// with the console front end, into a folder of the user's choice.
#include <cstdio>
#include <cstring>
#include <string>

#include "crypt/key_derivation.h"
#include "crypt/secure_wipe.h"
#include "extract/extractor.h"
#include "extract/service_data.h"
#include "pack/archive_check.h"
#include "run/exit_state.h"
#include "run/run_state.h"
#include "ui/console/console_ui.h"
#include "ui/messages.h"
#include "ui/pane.h"
#include "ui/user_interface.h"
#include "unpack/crc32.h"
#include "util/file_system.h"
#include "util/strings.h"

// Runs a whole extraction under a console front end and returns the global exit code. Before
// returning, on success or failure, it restores the previous user interface and wipes every copy
// of the password.
int extractArchiveFiles(const ExtractRequest& request) {
  // Global run, exit, lead-byte and CRC state is reset or built first, because extraction reads
  // all of it.
  resetRunState();
  resetExitState();
  fillLeadByteTable();
  buildCrcTable();
  ConsoleUi console;
  console.catchInterrupt();
  UserInterface* previous = &userInterface();
  setUserInterface(&console);

  // An overwrite value of 0 sets neither global flag, so the choice falls to the command's
  // overwriteMode.
  g_options.overwriteAll = request.overwrite == 1;
  g_options.skipExisting = request.overwrite == 2;
  ExtractCommand* command = new ExtractCommand;
  command->overwriteMode = request.overwrite;
  command->flatNames = request.flat;
  copyString(command->archiveName, request.archive.c_str(), sizeof command->archiveName);
  if (request.password) {
    copyString(command->password, request.password, sizeof command->password);
    // The password is copied both to the command and to the global options; both copies are wiped
    // below.
    copyString(g_options.password, request.password, sizeof g_options.password);
  }

  bool ready = true;
  if (!request.destination.empty()) {
    std::string prefix = request.destination;
    // Two bytes are held spare: one for the slash appended below and one for the terminating NUL.
    if (prefix.size() + 2 >= sizeof command->destinationPrefix) {
      std::fprintf(stderr, "vylpack: the destination's name is too long\n");
      ready = false;
      setExitCode(ExitCreate);
    } else {
      // The folder is created if it is missing and then checked. Anything that is still not a
      // folder stops the extraction with ExitCreate.
      makePath(prefix.c_str(), nullptr, false);
      if (!isFolderAttribute(getAttributes(prefix.c_str(), nullptr))) {
        appendErrorLine(loadText(MsgCannotCreateFolder), prefix.c_str());
        setExitCode(ExitCreate);
        ready = false;
      }
      // Entry names are appended directly to this prefix, so it must end in a slash.
      if (prefix.back() != '/') prefix += '/';
      copyString(command->destinationPrefix, prefix.c_str(), sizeof command->destinationPrefix);
    }
  }
  if (ready) {
    Extractor* extractor = new Extractor;
    extractAll(*extractor, *command);
    delete extractor;
  }
  // An interrupt counts as a user break only when no other code has been set yet.
  if (g_exit.code == ExitSuccess && g_state.cancelState != 0) setExitCode(ExitUserBreak);
  const int code = g_exit.code;

  secureWipe(command->password, sizeof command->password);
  delete command;
  secureWipe(g_options.password, sizeof g_options.password);
  secureWipe(g_state.enteredPassword, sizeof g_state.enteredPassword);
  wipeKeyCache();
  setUserInterface(previous);
  return code;
}

bool printArchiveComment(const std::string& path) {
  fillLeadByteTable();
  buildCrcTable();
  size_t length = 0;
  char* text = readArchiveComment(path.c_str(), &length);
  if (!text) return false;
  // The comment comes from the archive: it must not drive the terminal.
  for (size_t i = 0; i < length; i++) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Line ends and tabs pass through. Every other C0 control byte and DEL prints as '?'.
    const bool control = (c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c == 0x7F;
    std::fputc(control ? '?' : c, stdout);
  }
  if (length && text[length - 1] != '\n') std::fputc('\n', stdout);
  delete[] text;
  return true;
}
