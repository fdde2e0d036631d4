// A front end for tests: prompts take their answers from queues, lines and
// progress are captured, the tick clock is set by hand, and a cancel can be
// "clicked" at a chosen pump. Install it with setUserInterface(&ui) and
// remove it with setUserInterface(nullptr).
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "ui/user_interface.h"

class ScriptedUi : public UserInterface {
 public:
  struct Line {
    bool highlight;
    std::string text;
  };
  struct PasswordAnswer {
    bool ok;
    std::string text;
  };
  struct VolumeAnswer {
    bool ok;
    std::string path;  // empty: keep the path offered
  };
  struct ReplaceAnswer {
    char choice;          // 'Y', 'A', 'N', 'L', 'R', 'C' or 0 (rename backed out)
    std::string newName;  // for 'R'
  };

  // Answers, taken from the front. An empty queue answers Cancel (replace:
  // 'C') and counts an unexpected prompt.
  std::deque<PasswordAnswer> passwords;
  std::deque<VolumeAnswer> volumes;
  std::deque<ReplaceAnswer> replaces;
  std::deque<bool> retries;  // true: Retry

  // What the engine showed and asked.
  std::vector<Line> lines;
  std::vector<int> progressValues;
  std::vector<std::string> passwordNames;
  std::vector<std::string> volumePaths;
  std::vector<std::string> replaceNames;
  std::vector<std::string> retryTexts;
  int unexpectedPrompts = 0;
  int pumps = 0;
  int fatalWaits = 0;

  // The clock: tickCount() returns ticks, then adds tickStep.
  uint32_t ticks = 0;
  uint32_t tickStep = 0;

  // cancelState becomes cancelValue at pump number cancelAtPump (1-based);
  // 0 never.
  int cancelAtPump = 0;
  int cancelValue = 1;

  void paneLine(bool highlight, const char* text) override;
  void progress(int percent) override;
  void pumpOneMessage() override;
  uint32_t tickCount() override;
  bool promptPassword(int mode, const char* name, char* out, size_t outSize) override;
  int promptNextVolume(char* path, size_t pathSize) override;
  char promptReplace(char* name, size_t nameSize, uint32_t newSize, uint32_t newDosTime) override;
  bool promptRetryWrite(const char* text) override;
  void waitForCloseAfterFatal() override;

  // Lines joined by '\n' (no highlight marks), for quick comparisons.
  std::string text() const;
};
