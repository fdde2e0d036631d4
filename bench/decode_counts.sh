#!/bin/bash
# Instruction and cache counts of in-process decoding, ours against
# libdeflate's, from cachegrind: each side is run with one and with three
# decodes of the same stream, and the difference halved is one decode's cost
# (reading the files and packing them cancel out). The last-level cache is
# simulated as a 1 MB L2: the window's reach beyond it is what shows. Branch
# mispredictions are cachegrind's simple predictor's, a rough guide only.
#
#   bash bench/decode_counts.sh PATH...
#   BENCH_DECODE=/other/bench_decode bash bench/decode_counts.sh PATH...
#
# Needs valgrind and the release build's bench_decode. The packed streams are
# kept under /tmp between runs (keyed by the paths' names).
set -euo pipefail
cd "$(dirname "$0")/.."
B=${BENCH_DECODE:-build/native-release/bench/bench_decode}  # or another build of it, to compare
[ -x "$B" ] || { echo "build bench_decode first (native-release)" >&2; exit 1; }
KEY=/tmp/vyl-decode-counts-$(echo "$*" | md5sum | cut -c1-12)
"$B" -r1 -k"$KEY" "$@" >/dev/null
BYTES=$(find "$@" -type f -print0 | xargs -0 cat | wc -c)
count() {  # flag runs PATH... -> "Ir D1-misses LL-misses"
  local flag=$1 runs=$2
  shift 2
  local out=/tmp/vyl-decode-counts.$$.$flag.$runs
  valgrind --tool=cachegrind --cache-sim=yes --branch-sim=yes --LL=1048576,8,64 --cachegrind-out-file="$out" "$B" "-$flag" "-r$runs" -k"$KEY" "$@" \
    >/dev/null 2>&1
  # events: Ir I1mr ILmr Dr D1mr DLmr Dw D1mw DLmw Bc Bcm Bi Bim
  awk '/^summary:/ { print $2, $6 + $9, $7 + $10, $12 + $14 }' "$out"
  rm -f "$out"
}
side() {
  local name=$1 flag=$2
  shift 2
  read -r i1 d1 l1 m1 < <(count "$flag" 1 "$@")
  read -r i3 d3 l3 m3 < <(count "$flag" 3 "$@")
  awk -v n="$name" -v b="$BYTES" -v i="$((i3 - i1))" -v d="$((d3 - d1))" -v l="$((l3 - l1))" \
    -v m="$((m3 - m1))" \
    'BEGIN { printf "%-10s %6.2f instructions/byte  %7.4f mispredicted branches/byte  %7.4f L1 data misses/byte  %7.4f L2 (1 MB) misses/byte\n", n, i / 2 / b, m / 2 / b, d / 2 / b, l / 2 / b }'
}
echo "data: $BYTES bytes"
side ours o "$@"
side libdeflate t "$@"
