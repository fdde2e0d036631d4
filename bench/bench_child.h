// A benchmark's child process: waited for, and its CPU time taken.
#pragma once
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>

// The CPU seconds (user and system) of child pid, or -1 when it could not be
// waited for or did not end with exit code 0.
inline double waitChildCpu(pid_t pid) {
  int status = 0;
  rusage u;
  if (wait4(pid, &status, 0, &u) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
