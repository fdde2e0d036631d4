// The console front end: lines on stderr (errors marked), a progress
// display when stderr is a terminal, and prompts on the terminal only when
// stdin is interactive. Without a terminal the answers are fixed: an
// existing file is skipped (or replaced, when told so), a password or a
// next volume is cancelled, a failed write is given up.
#pragma once
#include "ui/user_interface.h"

class ConsoleUi : public UserInterface {
 public:
  ConsoleUi();
  // With the terminal questions answered in advance (tests).
  ConsoleUi(bool interactive, bool stderrTerminal);
  // What a non-interactive replace question answers: 'N' (skip, the
  // default) or 'Y'.
  void setNonInteractiveReplace(char answer) { replaceAnswer_ = answer; }
  // Ctrl+C requests a stop (cancelState 1) instead of killing the process.
  void catchInterrupt();
  // Gathers the pane's lines in stderr's buffer (to be called before
  // anything is written there): one line per file would otherwise cost a
  // system call per file. Error lines, questions and the progress display
  // go out at once, the others at least every 100 ms.
  void bufferLines();

  void paneLine(bool highlight, const char* text) override;
  void progress(int percent) override;
  void pumpOneMessage() override;
  uint32_t tickCount() override;
  bool promptPassword(int mode, const char* name, char* out, size_t outSize) override;
  int promptNextVolume(char* path, size_t pathSize) override;
  char promptReplace(char* name, size_t nameSize, uint32_t newSize, uint32_t newDosTime) override;
  bool promptRetryWrite(const char* text) override;
  void waitForCloseAfterFatal() override;

 private:
  void clearProgress();
  bool ask(const char* question, char* answer, size_t answerSize, bool echo);

  bool interactive_;
  bool stderrTerminal_;
  bool progressShown_;
  int lastPercent_;
  char replaceAnswer_;
  bool buffered_;
  uint32_t lastFlush_;
};

// The platform pieces of the console.
namespace console_sys {
bool stdinIsTerminal();
bool stderrIsTerminal();
// One line from the terminal without its line end; false at the end of input.
// A question is written to stderr once echo is off, so nothing typed in
// answer to it can show.
bool readLine(char* out, size_t outSize, bool echo, const char* question = nullptr);
uint32_t milliseconds();
}  // namespace console_sys
