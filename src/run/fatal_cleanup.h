// What a fatal error must undo before the process ends. Whatever holds such
// a resource (an open file; an unfinished output is deleted) joins the
// registry while it holds it, and the fatal path walks the registry. The
// registry knows nothing of the kinds of entries, so the error policy does
// not depend on the layers that report errors through it.
#pragma once

class FatalCleanup {
 public:
  // Releases what the entry holds, with error reports off; true when done.
  // An entry whose clean-up failed stays registered.
  virtual bool cleanUpForFatal() = 0;

 protected:
  ~FatalCleanup() = default;
};

constexpr int kFatalCleanupSlots = 256;

// Joins once (a second join is a no-op); false when every slot is taken:
// the entry then works but is not cleaned up by a fatal error.
bool joinFatalCleanup(FatalCleanup* entry);
void leaveFatalCleanup(FatalCleanup* entry);

// Cleans up every registered entry; true when the registry ended empty.
bool runFatalCleanups();
// True while runFatalCleanups walks the registry.
bool fatalCleanupsRunning();
