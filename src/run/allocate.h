// Allocation with the module's policy: running out of memory ends the run
// with the out-of-memory error (exit code 8) instead of throwing.
#pragma once
#include <cstddef>
#include <new>
#include <utility>

#include "run/exit_state.h"

template <typename T, typename... Args>
T* allocateObject(Args&&... args) {
  T* p = new (std::nothrow) T(std::forward<Args>(args)...);
  if (!p) failNoMemory();
  return p;
}

template <typename T>
T* allocateArray(size_t count) {
  T* p = new (std::nothrow) T[count];
  if (!p) failNoMemory();
  return p;
}
