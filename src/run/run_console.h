// The module's run for a console: what the start dialog does on Windows,
// done in order without a window.
#pragma once

// What the console run needs from the platform.
struct ConsolePlatform {
  // Makes folder the current one; false when it cannot be entered.
  bool (*enterFolder)(const char* folder);
  // Publishes "sfxcmd" and "sfxname" for programs started later.
  void (*setEnvironment)(const char* name, const char* value);
};

// Runs the module: parses commandLine (program name first) into the run
// records, shows the archive comment unless silent, extracts modulePath's
// archive into the destination (the "-d" folder, else the current one) and
// returns the exit code. The front end must be installed by the caller.
// commandLine is wiped once it is parsed: a "-p" password in it is kept only
// in the run records.
int runConsole(char* commandLine, const char* modulePath, const ConsolePlatform& platform);
