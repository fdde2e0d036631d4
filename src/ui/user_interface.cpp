/*
 * Holds the installed front end behind userInterface(). Installing null puts back a silent
 * NullUserInterface, so the reference returned is never null.
 */
#include "ui/user_interface.h"

namespace {

// Answers nothing and shows nothing: what a run without any front end gets.
class NullUserInterface final : public UserInterface {
 public:
  void paneLine(bool, const char*) override {}
  void progress(int) override {}
  void pumpOneMessage() override {}
  // Each call returns 16 more than the last (16, 32, 48), so elapsed-time checks still see time
  // passing.
  uint32_t tickCount() override { return ++ticks_ * 16u; }
  bool promptPassword(int, const char*, char* out, size_t outSize) override {
    // With outSize 0 there is no room even for the terminator, so out is left untouched.
    if (outSize) out[0] = 0;
    return false;
  }
  int promptNextVolume(char*, size_t) override { return 0; }
  char promptReplace(char*, size_t, uint32_t, uint32_t) override { return 'N'; }
  bool promptRetryWrite(const char*) override { return false; }
  void waitForCloseAfterFatal() override {}

 private:
  uint32_t ticks_ = 0;
};

NullUserInterface g_nullUi;
UserInterface* g_ui = &g_nullUi;

}  // namespace

UserInterface& userInterface() { return *g_ui; }
void setUserInterface(UserInterface* ui) { g_ui = ui ? ui : &g_nullUi; }
