#!/bin/bash
# Runs the libFuzzer targets of fuzz/ (built by the "fuzz" preset).
#
#   scripts/fuzz.sh SECONDS [TARGET...]   fuzz each target (default: all) for
#                                         SECONDS, one after the other, at the
#                                         lowest priority; report executions
#                                         and findings per target
#   scripts/fuzz.sh --regress [TARGET...] run every seed and regression input
#                                         once (a minute in all); ends with
#                                         "N passed, N failed" over the targets
#
# Inputs: fuzz/corpus/TARGET (seeds) and fuzz/regress/TARGET (inputs that
# once failed, and slow seeds). A fuzzing run grows its corpus in
# build/fuzz/work/TARGET and writes findings (crash-*, leak-*, timeout-*,
# oom-*) to build/fuzz/findings/TARGET, and inputs slower than 10 s
# there as slow-unit-* (times are wall-clock: on a loaded machine an input
# that needs a second of CPU can pass the 60 s limit); a run that stops on a
# finding is
# started again for the time left. Copy a fixed finding into
# fuzz/regress/TARGET so that the regression run replays it.
set -u
cd "$(dirname "$0")/.."
bin=build/fuzz/fuzz
[ -d "$bin" ] || { echo "fuzz: build the targets first: cmake --preset fuzz && cmake --build --preset fuzz" >&2; exit 2; }

mode=fuzz
seconds=0
if [ "${1:-}" = "--regress" ]; then
  mode=regress
  shift
else
  seconds=${1:?usage: scripts/fuzz.sh SECONDS [TARGET...] | --regress [TARGET...]}
  shift
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in "$bin"/*_fuzz; do targets+=("$(basename "$t" _fuzz)"); done
fi
# Leaks are not findings: a fatal error in the module ends the process, and
# the fuzz build unwinds from it instead, past owners that never free.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

inputs() {  # the seed and regression folders of target $1 that exist
  for d in "$PWD/fuzz/corpus/$1" "$PWD/fuzz/regress/$1"; do [ -d "$d" ] && echo "$d"; done
}

if [ $mode = regress ]; then
  pass=0 fail=0
  mkdir -p build/fuzz/logs
  for t in "${targets[@]}"; do
    log=build/fuzz/logs/regress-$t.log
    dirs=$(inputs "$t")
    if [ -z "$dirs" ]; then echo "$t: no inputs"; continue; fi
    # -runs=0: every input once, nothing generated.
    if timeout 600 "$bin/${t}_fuzz" -runs=0 -timeout=60 -rss_limit_mb=4096 $dirs >"$log" 2>&1; then
      n=$(sed -n 's/^#\([0-9]*\).*INITED.*/\1/p' "$log" | tail -1)
      echo "$t: ${n:-?} inputs, no finding"
      pass=$((pass + 1))
    else
      echo "$t: FAILED (build/fuzz/logs/regress-$t.log)"; tail -25 "$log"
      fail=$((fail + 1))
    fi
  done
  echo "fuzz-regress: $pass passed, $fail failed"
  [ $fail -eq 0 ]
  exit
fi

total_runs=0 total_findings=0
printf '%-14s %12s %10s %9s %s\n' target executions exec/s findings "corpus"
for t in "${targets[@]}"; do
  work=$PWD/build/fuzz/work/$t findings=$PWD/build/fuzz/findings/$t
  mkdir -p "$work" "$findings" build/fuzz/logs
  stamp=$(mktemp)  # findings of this run are the files newer than this
  end=$(( $(date +%s) + seconds ))
  runs=0 round=0
  while left=$(( end - $(date +%s) )); [ $left -gt 0 ]; do
    round=$((round + 1))
    log=build/fuzz/logs/$t-$round.log
    nice -n 19 "$bin/${t}_fuzz" -max_total_time=$left -print_final_stats=1 -timeout=60 \
      -rss_limit_mb=4096 -artifact_prefix="$findings/" "$work" $(inputs "$t") >"$log" 2>&1
    r=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    if [ -z "$r" ]; then  # stopped on a finding: the last status line counts
      r=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#')
    fi
    runs=$((runs + ${r:-0}))
    grep -q 'ERROR: libFuzzer\|SUMMARY: AddressSanitizer\|SUMMARY: UndefinedBehaviorSanitizer\|==ERROR' "$log" || break
  done
  # Slow inputs (slow-unit-*) are kept for a look but are not findings.
  found=$(find "$findings" -type f ! -name 'slow-unit-*' -newer "$stamp" | wc -l)
  rm -f "$stamp"
  total_runs=$((total_runs + runs)); total_findings=$((total_findings + found))
  printf '%-14s %12d %10d %9d %s\n' "$t" "$runs" $(( runs / (seconds > 0 ? seconds : 1) )) "$found" \
    "$(ls "$work" | wc -l) inputs"
done
printf '%-14s %12d %10s %9d\n' total "$total_runs" "" "$total_findings"
