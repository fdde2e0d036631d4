/*
 * Implements the test front end by recording every call in vectors and answering each prompt from
 * the front of its deque. When a deque is empty, the prompt counts as unexpected and is answered
 * as a cancel. Pumps are counted so that a cancel can be injected at a chosen one. The tick clock
 * moves only by tickStep on each call.
 */
#include "ui/scripted_ui.h"

#include <cstring>

#include "run/run_state.h"
#include "util/strings.h"

void ScriptedUi::paneLine(bool highlight, const char* text) {
  lines.push_back({highlight, text ? text : ""});
}

void ScriptedUi::progress(int percent) { progressValues.push_back(percent); }

void ScriptedUi::pumpOneMessage() {
  pumps++;
  // pumps is 1 on the first call, so cancelAtPump 0 never matches; with cancelAtPump 3 the third
  // pump sets cancelState to cancelValue.
  if (cancelAtPump != 0 && pumps == cancelAtPump) g_state.cancelState = cancelValue;
}

uint32_t ScriptedUi::tickCount() {
  uint32_t now = ticks;
  // Returns the value before the step: with ticks 100 and tickStep 10, the calls give 100, 110,
  // 120. A tickStep of 0 freezes the clock.
  ticks += tickStep;
  return now;
}

bool ScriptedUi::promptPassword(int, const char* name, char* out, size_t outSize) {
  passwordNames.push_back(name ? name : "");
  if (passwords.empty()) {
    unexpectedPrompts++;
    copyString(out, "", outSize);
    return false;
  }
  PasswordAnswer a = passwords.front();
  passwords.pop_front();
  copyString(out, a.ok ? a.text.c_str() : "", outSize);
  return a.ok;
}

int ScriptedUi::promptNextVolume(char* path, size_t pathSize) {
  volumePaths.push_back(path ? path : "");
  if (volumes.empty()) {
    unexpectedPrompts++;
    return 0;
  }
  VolumeAnswer a = volumes.front();
  volumes.pop_front();
  if (!a.ok) return 0;
  // An empty answer path leaves the caller's path as offered.
  if (!a.path.empty()) copyString(path, a.path.c_str(), pathSize);
  return 1;
}

char ScriptedUi::promptReplace(char* name, size_t nameSize, uint32_t, uint32_t) {
  replaceNames.push_back(name ? name : "");
  if (replaces.empty()) {
    unexpectedPrompts++;
    return 'C';
  }
  ReplaceAnswer a = replaces.front();
  replaces.pop_front();
  // Only a rename answer writes newName into the caller's buffer; other choices leave name
  // unchanged.
  if (a.choice == 'R') copyString(name, a.newName.c_str(), nameSize);
  return a.choice;
}

bool ScriptedUi::promptRetryWrite(const char* text) {
  retryTexts.push_back(text ? text : "");
  if (retries.empty()) {
    unexpectedPrompts++;
    return false;
  }
  bool r = retries.front();
  retries.pop_front();
  return r;
}

void ScriptedUi::waitForCloseAfterFatal() { fatalWaits++; }

std::string ScriptedUi::text() const {
  std::string all;
  for (const Line& l : lines) {
    // The separator goes between lines only, so one line yields its text with no trailing newline.
    if (!all.empty()) all += '\n';
    all += l.text;
  }
  return all;
}
