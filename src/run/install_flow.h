// The installation flow of the module, the same for every front end.
//
// A run goes through four stages; a front end calls them in this order and
// between them only presents and asks:
//   1. startInstallFlow   parse and mask the command line, publish "sfxcmd"
//                         and "sfxname"
//   2. openInstallation   read the script, show the introduction, ask for the
//                         license (the Win32 start dialog calls it from its
//                         creation)
//   3. runInstallation    prepare the destination and extract, with the
//                         script's actions around the extraction (the Win32
//                         start dialog calls it from Install)
//   4. finishInstallFlow  settle the exit code, wipe the passwords and the
//                         key cache, release the comment
// The script runs at named points of stages 2 and 3 (run/script_phase.h).
#pragma once

// What the flow asks of the front end. Every call is made from the flow at
// the one point where it belongs; the front end never decides the order.
class InstallFront {
 public:
  virtual ~InstallFront() = default;

  // The window the script phases act on; null when there is none.
  virtual void* window() = 0;
  // The introduction shown when the script gave none before its own texts.
  // Called only when not silent and the pane still holds no message.
  virtual void showDefaultIntroduction() = 0;
  // The script's introduction (HTML). Called only when not silent.
  virtual void showIntroText(const char* html) = 0;
  // The license question; false when the user declined. Called only when
  // the archive has a script and the run is not fully silent.
  virtual bool askLicense() = 0;
  // Install begins: the front end makes the pane ready for the lines of the
  // extraction.
  virtual void beginInstall() = 0;
  // Creates folder, makes it the current folder and checks that it can be
  // written (an empty folder means the current one). False when this
  // process must not extract (the folder is unusable, or another copy of
  // the module took over); the front end has told the user.
  virtual bool prepareDestination(const char* folder) = 0;
  // true while extracting: controls that could start a second run are off.
  virtual void setBusy(bool busy) = 0;
};

// Stage 1. commandLine may be null (nothing parsed or published).
// setEnvironment publishes a variable for the programs the script starts.
void startInstallFlow(const char* commandLine, const char* modulePath,
                      void (*setEnvironment)(const char* name, const char* value));

// Stage 2. False when the license was declined (cancelState is then 1 and
// nothing may be extracted).
bool openInstallation(InstallFront& front);

enum InstallResult {
  InstallDone,          // extracted, or stopped by a cancel
  InstallNotStarted,    // the destination could not be used
  InstallHadErrors      // errors were shown and nothing cancelled: the run
                        // is "finished" and waits for the user to close it
};

// Stage 3: extracts the module's archive into folder.
InstallResult runInstallation(InstallFront& front, const char* folder);

// Stage 4. Returns the run's exit code. Cancelling without any error gives
// the user-break code; a recorded error keeps its own.
int finishInstallFlow();
