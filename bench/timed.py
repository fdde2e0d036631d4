#!/usr/bin/env python3
# Runs a command and appends "LABEL WALL USER SYS PEAK_KB" to a results
# file, as /usr/bin/time -f "%e %U %S %M" would, but with the wall time to
# the microsecond (/usr/bin/time rounds to 10 ms, a step of several percent
# on installs that take a fraction of a second). Output is discarded.
#
#   python3 bench/timed.py RESULTS LABEL COMMAND [ARG...]
import os
import subprocess
import sys
import time

results, label, argv = sys.argv[1], sys.argv[2], sys.argv[3:]
start = time.perf_counter()
child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
_, status, usage = os.wait4(child.pid, 0)
wall = time.perf_counter() - start
with open(results, 'a') as f:
    f.write('%s %.6f %.6f %.6f %d\n' % (label, wall, usage.ru_utime, usage.ru_stime, usage.ru_maxrss))
sys.exit(os.waitstatus_to_exitcode(status))
