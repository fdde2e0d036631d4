#!/bin/sh
# Builds the release tree and runs the LZ benchmark on a corpus of the given
# size in MB (default 24): compressed sizes and speeds at every level against
# gzip, bzip2, zstd and xz, and decompression speed against gzip, zstd and xz.
set -e
cd "$(dirname "$0")/.."
cmake --preset native-release >/dev/null
cmake --build --preset native-release -j2 --target bench_lz >/dev/null
exec build/native-release/bench/bench_lz "${1:-24}"
