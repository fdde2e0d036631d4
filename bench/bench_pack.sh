#!/bin/bash
# The maker against the usual compressors, whole processes, on one corpus of
# files any Debian machine has: C headers from /usr/include, plain-text
# documentation from /usr/share/doc and ELF programs from /usr/bin.
#
#   bench/bench_pack.sh [RUNS]        (default 3)
#
# Environment:
#   VYLPACK   the maker to measure (default build/native-release/vylpack,
#             built first when it is the default)
#   CASES     the vylpack switch sets to run, separated by ';'
#             (default: every level, solid and not, and -m3 on one thread)
#   CORPUS_MB size of the corpus (default 20)
#   KEEP=1    keep the work folder (printed at the end)
#   CORPUS    a folder to use as the corpus instead (e.g. the corpus/ of a
#             kept work folder); it is not changed
#
# The other tools compress a tar file of the corpus (its making is not timed);
# vylpack reads the folder. Each run times every case once, in turn, so a
# change in the machine's load spreads over all of them; the table shows the
# median of the runs, of the wall time and of the CPU time (user + system).
# On a busy machine the CPU time is the steadier figure; the wall time is
# what several threads shorten. Sizes and times are also given as ratios to
# xz -6 (below 1: smaller or faster than xz -6). Every archive vylpack makes
# is checked with "vylpack t" once.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${1:-3}
CORPUS_MB=${CORPUS_MB:-20}
if [ -z "${VYLPACK:-}" ]; then
  cmake --preset native-release >/dev/null
  cmake --build --preset native-release -j2 --target vylpack >/dev/null
  VYLPACK=$PWD/build/native-release/vylpack
fi
CASES=${CASES:-"-m1;-m2;-m3;-m4;-m5;-m1 -s;-m2 -s;-m3 -s;-m4 -s;-m5 -s;-m3 -mt1"}

work=$(mktemp -d /tmp/bench_pack.XXXXXX)
cleanup() { if [ "${KEEP:-0}" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi; }
trap cleanup EXIT
corpus=$work/corpus
mkdir -p "$corpus"

# Takes "SIZE PATH" lines in name order and copies the files, under their
# full paths, into the corpus until the share of bytes is reached.
take_files() {  # share in bytes
  awk -v limit="$1" '{ size = $1; sub(/^[0-9]+ /, "");
                       if (used + size <= limit) { used += size; print } }' |
    (cd / && xargs -r -d '\n' cp --parents -t "$corpus")
}
total=$((CORPUS_MB * 1048576))
if [ -n "${CORPUS:-}" ]; then
  rmdir "$corpus"
  ln -s "$(realpath "$CORPUS")" "$corpus"
else
find /usr/include -type f -size +0 -name '*.h' -printf '%s %p\n' | LC_ALL=C sort -k2 |
  take_files $((total * 45 / 100))
find /usr/share/doc -type f -size +0 ! -name '*.gz' ! -name '*.bz2' ! -name '*.xz' ! -name '*.png' \
  ! -name '*.jpg' ! -name '*.svg' ! -name '*.zip' -printf '%s %p\n' | LC_ALL=C sort -k2 |
  take_files $((total * 15 / 100))
# ELF programs of /usr/bin under 4 MB.
find /usr/bin -type f -size +0 -size -4M -print0 |
  xargs -0 sh -c 'for f; do [ "$(head -c4 "$f" | tail -c3)" = ELF ] && echo "$f"; done' sh |
  LC_ALL=C sort | xargs -d '\n' stat -c '%s %n' | take_files $((total * 40 / 100))
fi
files=$(find -L "$corpus" -type f | wc -l)
bytes=$(find -L "$corpus" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')
tar -C "$work" -chf "$work/corpus.tar" corpus
echo "corpus: $bytes bytes in $files files (headers, documentation text, ELF programs); $RUNS runs"

tools=("gzip -9" "bzip2 -9" "zstd -19 -q" "xz -6")
IFS=';' read -r -a cases <<<"$CASES"

# Runs a command; appends its wall and CPU seconds to the case's lists.
declare -A times cpus sizes
timed() {  # case name, command...
  local name=$1
  shift
  /usr/bin/time -f '%e %U %S' -o "$work/time.txt" "$@"
  read -r wall user sys <"$work/time.txt"
  times[$name]+="$wall "
  cpus[$name]+="$(echo "$user + $sys" | bc) "
}
for ((r = 0; r < RUNS; r++)); do
  for t in "${tools[@]}"; do
    # shellcheck disable=SC2086
    timed "$t" sh -c "$t -c '$work/corpus.tar' > '$work/out.bin'"
    sizes[$t]=$(stat -c %s "$work/out.bin")
  done
  for c in "${cases[@]}"; do
    rm -f "$work/out.vyl"
    timed "vylpack $c" sh -c "cd '$work' && '$VYLPACK' a $c out.vyl corpus >/dev/null"
    sizes["vylpack $c"]=$(stat -c %s "$work/out.vyl")
    if [ "$r" = 0 ] && ! "$VYLPACK" t "$work/out.vyl" >/dev/null; then
      echo "vylpack $c: the archive does not test as sound" >&2
      exit 1
    fi
  done
done
rm -f "$work/out.bin" "$work/out.vyl"

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
xzSize=${sizes["xz -6"]}
xzTime=$(echo "${times["xz -6"]}" | median)
xzCpu=$(echo "${cpus["xz -6"]}" | median)
printf '\n%-20s %10s %6s %7s %7s %8s %8s %8s %8s %8s %8s\n' method bytes ratio "wall s" "cpu s" \
  "size/xz6" "wall/xz6" "cpu/xz6" "size/zst" "size/bz2" "size/gz"
for name in "${tools[@]}" "${cases[@]/#/vylpack }"; do
  w=$(echo "${times[$name]}" | median)
  c=$(echo "${cpus[$name]}" | median)
  sz=${sizes[$name]}
  awk -v n="$name" -v sz="$sz" -v b="$bytes" -v w="$w" -v c="$c" -v xs="$xzSize" -v xw="$xzTime" \
    -v xc="$xzCpu" -v zs="${sizes["zstd -19 -q"]}" -v bs="${sizes["bzip2 -9"]}" \
    -v gs="${sizes["gzip -9"]}" 'BEGIN {
      printf "%-20s %10d %6.4f %7.2f %7.2f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f\n",
        n, sz, sz / b, w, c, sz / xs, w / xw, c / xc, sz / zs, sz / bs, sz / gs }'
done
echo
echo "cores: $(nproc); load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
