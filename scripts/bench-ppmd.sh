#!/bin/sh
# Builds the release tree and runs the PPMd benchmark on a text corpus of the
# given size in MB (default 16): sizes and speeds at a few orders and model
# sizes against bzip2 -9 and xz -6.
set -e
cd "$(dirname "$0")/.."
cmake --preset native-release >/dev/null
cmake --build --preset native-release -j2 --target bench_ppmd >/dev/null
exec build/native-release/bench/bench_ppmd "${1:-16}"
