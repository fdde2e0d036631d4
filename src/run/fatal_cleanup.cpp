#include "run/fatal_cleanup.h"

namespace {
FatalCleanup* g_entries[kFatalCleanupSlots];
int g_running = 0;
}  // namespace

bool joinFatalCleanup(FatalCleanup* entry) {
  for (FatalCleanup* slot : g_entries)
    if (slot == entry) return true;
  for (FatalCleanup*& slot : g_entries) {
    if (!slot) {
      slot = entry;
      return true;
    }
  }
  return false;
}

void leaveFatalCleanup(FatalCleanup* entry) {
  for (FatalCleanup*& slot : g_entries)
    if (slot == entry) slot = nullptr;
}

bool runFatalCleanups() {
  g_running++;
  bool all = true;
  for (FatalCleanup*& slot : g_entries) {
    FatalCleanup* entry = slot;
    if (!entry) continue;
    if (entry->cleanUpForFatal())
      slot = nullptr;
    else
      all = false;
  }
  g_running--;
  return all;
}

bool fatalCleanupsRunning() { return g_running != 0; }
