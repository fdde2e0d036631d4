// What every fuzz target shares: a front end that answers without a person,
// a fatal error that returns to the target instead of ending the process,
// clean run records for each input, and a private folder in memory (tmpfs)
// for the targets that need files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/user_interface.h"

// The password the seed archives were made with; the front end gives it
// whenever one is asked.
constexpr const char* kFuzzPassword = "fuzz";

class FuzzUi : public UserInterface {
 public:
  void paneLine(bool, const char*) override {}
  void progress(int) override {}
  void pumpOneMessage() override {}
  uint32_t tickCount() override { return ticks_ += 7; }
  bool promptPassword(int mode, const char* name, char* out, size_t outSize) override;
  int promptNextVolume(char*, size_t) override { return 0; }
  char promptReplace(char*, size_t, uint32_t, uint32_t) override { return 'Y'; }
  bool promptRetryWrite(const char*) override { return false; }
  void waitForCloseAfterFatal() override {}

 private:
  uint32_t ticks_ = 0;
};

// Thrown by the fuzz build's endProcess: the fatal path (clean-ups, exit
// code) has run, and the input is finished.
struct FuzzExit {
  int code;
};

// Resets the run records, the exit slot, the break clock and the script
// state, and installs the FuzzUi.
void beginFuzzInput();

// The large blocks a body of runToEnd takes are marked with it; those it
// still holds after a fatal error are taken back by the next input
// (kept_between_inputs.cpp).
uint64_t enterFuzzBody();
void leaveFuzzBody(uint64_t body, bool fatal);
void reclaimLeakedBlocks();

// Runs body; a fatal error inside it ends the input (and is not a finding).
// Returns the exit code of the fatal error, or -1 when there was none.
template <typename Body>
int runToEnd(Body body) {
  const uint64_t id = enterFuzzBody();
  try {
    body();
  } catch (const FuzzExit& e) {
    leaveFuzzBody(id, true);
    return e.code;
  } catch (...) {
    leaveFuzzBody(id, false);
    throw;
  }
  leaveFuzzBody(id, false);
  return -1;
}

// A folder of this process in memory (tmpfs where the machine has one),
// made once; every name the targets write lies below it.
const std::string& fuzzFolder();
// Writes bytes as the file path (truncating); false when that failed.
bool writeFuzzFile(const std::string& path, const uint8_t* data, size_t size);
// Empties folder (made when missing), leaving the folder itself.
void emptyFuzzFolder(const std::string& folder);
