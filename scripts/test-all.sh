#!/bin/bash
# The whole test run: installs what is missing, builds the four configurations
# (native Debug with sanitizers, native Release, win64, win32), runs the unit
# and end-to-end tests natively, under wine64 (x86_64 build) and under the
# 32-bit Wine (i686 build, the one vendors ship), and ends with one line
# "N passed, N failed" over every suite.
set -u
cd "$(dirname "$0")/.."
# Wine maps Windows names to Linux names through the locale: a UTF-8 one
# whatever the caller's environment (a minimal root sets none).
export LC_ALL=C.UTF-8 LANG=C.UTF-8
root="$(pwd)"
jobs="${VYL_JOBS:-$(nproc)}"
logdir="$root/build/test-logs"

bash scripts/bootstrap.sh || { echo "bootstrap failed"; echo "0 passed, 1 failed"; exit 1; }
mkdir -p "$logdir"

total_pass=0
total_fail=0
status=0

build() {
  local preset="$1"
  echo "== build $preset"
  if ! cmake --preset "$preset" >"$logdir/configure-$preset.log" 2>&1; then
    tail -40 "$logdir/configure-$preset.log"; echo "configure $preset FAILED"
    total_fail=$((total_fail + 1)); status=1; return 1
  fi
  if ! cmake --build --preset "$preset" -j "$jobs" >"$logdir/build-$preset.log" 2>&1; then
    grep -E "error|Error" "$logdir/build-$preset.log" | head -40; echo "build $preset FAILED"
    total_fail=$((total_fail + 1)); status=1; return 1
  fi
}

# Runs one GoogleTest binary (optionally through a launcher) and adds its counts.
run_suite() {
  local label="$1"; shift
  local log="$logdir/$label.log"
  echo "== run $label"
  "$@" --gtest_color=no >"$log" 2>&1
  local rc=$?
  local ran pass fail
  ran=$(sed -n 's/^\[==========\] \([0-9]*\) tests\? from .* ran\..*/\1/p' "$log" | tail -1)
  pass=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$log" | tail -1)
  fail=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below.*/\1/p' "$log" | tail -1)
  pass=${pass:-0}; fail=${fail:-0}
  if [ -z "$ran" ] || { [ "$rc" -ne 0 ] && [ "$fail" -eq 0 ]; }; then
    echo "$label: the test program ended abnormally (exit $rc); last lines:"
    tail -30 "$log"
    fail=$((fail + 1)); status=1
  fi
  [ "$fail" -gt 0 ] && { grep -E '^\[  FAILED  \]' "$log" | head -50; status=1; }
  echo "$label: $pass passed, $fail failed"
  total_pass=$((total_pass + pass)); total_fail=$((total_fail + fail))
}

start=$(date +%s)
build native && run_suite "native-unit" build/native/tests/unit_tests
if build native-release && [ -x build/native-release/tests/e2e_tests ]; then
  # Signed installers are made of the x86_64 module: that suite runs below,
  # once the win64 preset is built.
  run_suite "native-e2e" build/native-release/tests/e2e_tests --gtest_filter='-SignedInstaller*'
fi
# The fuzz targets replay their seeds and regression inputs (about a
# minute): one suite, one test per target. Without clang they are left out.
if ! command -v clang++ >/dev/null 2>&1; then
  echo "== fuzz targets NOT RUN: clang++ is missing (scripts/bootstrap.sh installs it)"
elif build fuzz; then
  echo "== run fuzz-regress"
  bash scripts/fuzz.sh --regress >"$logdir/fuzz-regress.log" 2>&1
  line=$(grep -E '^fuzz-regress: [0-9]+ passed, [0-9]+ failed$' "$logdir/fuzz-regress.log" | tail -1)
  fp=$(echo "$line" | sed -n 's/^fuzz-regress: \([0-9]*\) passed.*/\1/p')
  ff=$(echo "$line" | sed -n 's/.* \([0-9]*\) failed$/\1/p')
  [ -z "$line" ] && { tail -30 "$logdir/fuzz-regress.log"; fp=0; ff=1; }
  [ "$ff" -gt 0 ] && { grep -A25 FAILED "$logdir/fuzz-regress.log" | head -60; status=1; }
  echo "fuzz-regress: $fp passed, $ff failed"
  total_pass=$((total_pass + fp)); total_fail=$((total_fail + ff))
fi
if build win64; then
  [ -x build/native-release/tests/e2e_tests ] && \
    run_suite "native-signing" build/native-release/tests/e2e_tests --gtest_filter='SignedInstaller*'
  run_suite "wine64-unit" scripts/wine-run.sh -t 1200 build/win64/tests/unit_tests.exe
  [ -f build/win64/tests/e2e_tests.exe ] && \
    run_suite "wine64-e2e" scripts/wine-run.sh -t 1800 build/win64/tests/e2e_tests.exe
  # The HTML view's tests run once more with Wine's browser control present:
  # it is made, placed over the text and waited for (10 s, once) before the
  # plain text takes over.
  run_suite "wine64-browser" env WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" \
    scripts/wine-run.sh -t 300 build/win64/tests/unit_tests.exe --gtest_filter='HtmlView*'
  [ -f build/win64/tests/e2e_tests.exe ] && \
    run_suite "wine64-browser-e2e" env WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" \
      scripts/wine-run.sh -t 300 build/win64/tests/e2e_tests.exe --gtest_filter='HtmlView*'
fi
# The 32-bit loader needs a kernel that runs 32-bit programs, or the user-mode
# emulator that bootstrap registers where the kernel cannot. Emulated, the
# suites take hours (every Wine process starts under the emulator), so they
# run only when asked for with VYL_I686=1; where the loader cannot start at
# all, say so plainly rather than count or hide it.
i386="$(sh scripts/i386-emulation.sh --mode)"
w32_unit_filter='*'; w32_limit=1200
# Under the emulator, 32-bit threads that wait on each other crash the
# emulated process (a lock or condition variable taken by two threads is
# enough, in any program): the maker packs with one thread there, and the
# tests of threaded packing and of the browser control (its own threads) are
# left to the 64-bit run and to kernels that run 32-bit programs.
[ "$i386" = emulated ] && { w32_unit_filter='-HtmlView*:ParallelPack*'; w32_limit=14400; }
if [ "$i386" = none ]; then
  echo "== wine32 suites NOT RUN: /usr/lib/wine/wine cannot start here ($(/usr/lib/wine/wine --version 2>&1 | tail -1))"
  build win32
elif [ "$i386" = emulated ] && [ "${VYL_I686:-0}" != 1 ]; then
  echo "== wine32 suites NOT RUN: 32-bit programs start here only under the user-mode emulator (hours); VYL_I686=1 runs them"
  build win32
elif build win32; then
  [ "$i386" = emulated ] && export VYLPACK_THREADS=1
  run_suite "wine32-unit" scripts/wine-run.sh -t "$w32_limit" build/win32/tests/unit_tests.exe --gtest_filter="$w32_unit_filter"
  [ -f build/win32/tests/e2e_tests.exe ] && \
    run_suite "wine32-e2e" scripts/wine-run.sh -t "$w32_limit" build/win32/tests/e2e_tests.exe \
      --gtest_filter="${VYL_I686_E2E:-*}"
  [ "$i386" = native ] && run_suite "wine32-browser" env WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" \
    scripts/wine-run.sh -t 300 build/win32/tests/unit_tests.exe --gtest_filter='HtmlView*'
fi

echo "== module sizes"
for f in build/win32/vylsfx.exe build/win64/vylsfx.exe build/native-release/vylsfx; do
  [ -f "$f" ] && printf '%-32s %8d bytes\n' "$f" "$(stat -c %s "$f")"
done
# The shipped module is what every installer carries: it stays within 160 KB.
if [ -f build/win32/vylsfx.exe ]; then
  if [ "$(stat -c %s build/win32/vylsfx.exe)" -le 163840 ]; then
    total_pass=$((total_pass + 1))
  else
    echo "the i686 module is larger than 160 KB (163,840 bytes)"
    total_fail=$((total_fail + 1)); status=1
  fi
fi
# Both Windows modules import only system DLLs and none of the C++ runtime's
# thread and exception support (which would double the shipped module).
modules=()
for f in build/win32/vylsfx.exe build/win64/vylsfx.exe; do [ -f "$f" ] && modules+=("$f"); done
if [ ${#modules[@]} -gt 0 ]; then
  echo "== module imports"
  if bash scripts/check-imports.sh "${modules[@]}"; then
    total_pass=$((total_pass + 1))
  else
    echo "a Windows module imports what it must not (above)"
    total_fail=$((total_fail + 1)); status=1
  fi
fi
echo "== test run took $(( $(date +%s) - start )) s"
echo "$total_pass passed, $total_fail failed"
[ "$total_fail" -eq 0 ] && [ "$status" -eq 0 ]
