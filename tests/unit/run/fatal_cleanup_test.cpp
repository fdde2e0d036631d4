#include "run/fatal_cleanup.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Entry : FatalCleanup {
  int calls = 0;
  bool cleanUpForFatal() override {
    calls++;
    return true;
  }
};

// Entries leave in any order and new ones take the freed slots; the fatal
// path must still reach every entry in the registry, and only those.
TEST(FatalCleanup, RegistryFollowsJoinsAndLeavesInAnyOrder) {
  ASSERT_TRUE(runFatalCleanups());  // whatever other tests left
  std::vector<Entry> e(kFatalCleanupSlots + 1);
  for (int i = 0; i < 3; i++) ASSERT_TRUE(joinFatalCleanup(&e[i]));
  leaveFatalCleanup(&e[2]);
  leaveFatalCleanup(&e[0]);
  ASSERT_TRUE(joinFatalCleanup(&e[3]));
  ASSERT_TRUE(joinFatalCleanup(&e[1]));  // already in: no second place
  ASSERT_TRUE(joinFatalCleanup(&e[4]));
  EXPECT_TRUE(runFatalCleanups());
  const int want[] = {0, 1, 0, 1, 1};
  for (int i = 0; i < 5; i++) EXPECT_EQ(e[i].calls, want[i]) << "entry " << i;
  EXPECT_TRUE(runFatalCleanups());  // emptied
  EXPECT_EQ(e[1].calls, 1);

  // Full, then one place freed in the middle: one more fits, the next not.
  for (Entry& x : e) x.calls = 0;
  for (int i = 0; i < kFatalCleanupSlots; i++) ASSERT_TRUE(joinFatalCleanup(&e[i]));
  leaveFatalCleanup(&e[100]);
  EXPECT_TRUE(joinFatalCleanup(&e[kFatalCleanupSlots]));
  EXPECT_FALSE(joinFatalCleanup(&e[100]));
  leaveFatalCleanup(&e[kFatalCleanupSlots - 1]);  // the last place frees too
  EXPECT_TRUE(joinFatalCleanup(&e[100]));
  EXPECT_TRUE(runFatalCleanups());
  for (int i = 0; i <= kFatalCleanupSlots; i++)
    EXPECT_EQ(e[i].calls, i == kFatalCleanupSlots - 1 ? 0 : 1) << "entry " << i;
}

}  // namespace
