// The run-wide records: what the user, the command line and the script asked
// for (ExtractOptions) and where the run stands (SfxState). One instance of
// each per process, zeroed at start; tests reset them with resetRunState().
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kPathChars = 1024;      // 8-bit paths and UTF-16 paths
constexpr size_t kPasswordChars = 128;
constexpr size_t kScriptLineChars = 4096;

struct ExtractOptions {
  char destination[kPathChars];
  char setupParameters[kPathChars];
  char password[kPasswordChars];
  int silentMode;              // 0 normal, 1 silent, 2 silent with the dialog shown
  bool silentFromCommandLine;
  bool elevated;               // "-el": this process is the elevated re-launch
  // "-el:NAME": the elevated re-launch reads its destination, password and
  // setup parameters from the channel of that name, not from its command line.
  char elevationChannel[64];
  bool tempMode;
  bool savePath;
  bool overwriteAll;
  bool skipExisting;
  // "-q": unattended. Silent as "-s1", and nothing ever waits for a person:
  // no prompt, no error box, no dialog left open with Close; what went wrong
  // is in the exit code and the log only.
  bool quiet;
  // "-lFILE": every pane line and, last, the exit code are written there.
  char logPath[kPathChars];
};

struct SfxState {
  int cancelState;             // 0 running, 1 stop requested, 2 dialog closed / run over
  int errorLineCount;
  bool finished;
  bool extracting;
  bool closeOnly;
  void* elevatedChild;         // process handle of the elevated re-launch
  char* commentText;           // the script, owned by the installation flow
  size_t commentLength;
  char enteredPassword[kPasswordChars];
  char modulePath[kPathChars];
  uint8_t leadByteTable[257];
  // What the script and the pane leave for the front ends. Windows, icons
  // and views belong to the front end that made them, not to these records.
  bool paneHasMessages;
  char* introText;             // from the script's runner (malloc)
  char* licenseText;           // from the script's runner (malloc)
  bool tempModeDeclined;
  char defaultPath[kPathChars];
};

extern ExtractOptions g_options;
extern SfxState g_state;

// Zeroes both records (tests; the process starts with them zeroed).
void resetRunState();

// Wipes every copy of the run's passwords: the two records' fields, the key
// cache, the buffers held by objects still alive (the fatal path does not
// destroy them) and the traces copying left (registers, spilled stack).
// The end of a run and the fatal path call it.
void wipeRunSecrets();
