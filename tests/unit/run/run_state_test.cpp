/*
 * Checks that resetRunState clears fields set beforehand in both g_options and g_state.
 */
#include <gtest/gtest.h>

#include "run/run_state.h"

TEST(RunState, ResetZeroesBothRecords) {
  g_options.silentMode = 2;
  g_options.password[0] = 'x';
  g_state.cancelState = 1;
  g_state.modulePath[0] = 'm';
  resetRunState();
  EXPECT_EQ(g_options.silentMode, 0);
  EXPECT_EQ(g_options.password[0], 0);
  EXPECT_EQ(g_state.cancelState, 0);
  EXPECT_EQ(g_state.modulePath[0], 0);
}
