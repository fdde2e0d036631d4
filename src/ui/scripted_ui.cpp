#include "ui/scripted_ui.h"

#include <cstring>

#include "run/run_state.h"

namespace {
void copyOut(char* out, size_t outSize, const std::string& s) {
  if (!outSize) return;
  size_t n = s.size() < outSize - 1 ? s.size() : outSize - 1;
  std::memcpy(out, s.data(), n);
  out[n] = 0;
}
}  // namespace

void ScriptedUi::paneLine(bool highlight, const char* text) {
  lines.push_back({highlight, text ? text : ""});
}

void ScriptedUi::progress(int percent) { progressValues.push_back(percent); }

void ScriptedUi::pumpOneMessage() {
  pumps++;
  if (cancelAtPump != 0 && pumps == cancelAtPump) g_state.cancelState = cancelValue;
}

uint32_t ScriptedUi::tickCount() {
  uint32_t now = ticks;
  ticks += tickStep;
  return now;
}

bool ScriptedUi::promptPassword(int, const char* name, char* out, size_t outSize) {
  passwordNames.push_back(name ? name : "");
  if (passwords.empty()) {
    unexpectedPrompts++;
    copyOut(out, outSize, "");
    return false;
  }
  PasswordAnswer a = passwords.front();
  passwords.pop_front();
  copyOut(out, outSize, a.ok ? a.text : "");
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
  if (!a.path.empty()) copyOut(path, pathSize, a.path);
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
  if (a.choice == 'R') copyOut(name, nameSize, a.newName);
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
    if (!all.empty()) all += '\n';
    all += l.text;
  }
  return all;
}
