#include "run/fatal_cleanup.h"

namespace {
FatalCleanup* g_entries[kFatalCleanupSlots];
// Every slot from g_used on is empty: joining and leaving, done for each file
// written, look at the slots in use only.
int g_used = 0;
int g_running = 0;
}  // namespace

bool joinFatalCleanup(FatalCleanup* entry) {
  for (int i = 0; i < g_used; i++)
    if (g_entries[i] == entry) return true;
  for (int i = 0; i < g_used; i++) {
    if (!g_entries[i]) {
      g_entries[i] = entry;
      return true;
    }
  }
  if (g_used == kFatalCleanupSlots) return false;
  g_entries[g_used++] = entry;
  return true;
}

void leaveFatalCleanup(FatalCleanup* entry) {
  for (int i = 0; i < g_used; i++)
    if (g_entries[i] == entry) g_entries[i] = nullptr;
  while (g_used > 0 && !g_entries[g_used - 1]) g_used--;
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
