#!/bin/bash
# The main job: builds everything and shows the module's flow end to end.
set -eu
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
cmake --preset native-release >/dev/null
cmake --build --preset native-release -j "$(nproc)"
echo "Built build/native-release/vylpack and build/native-release/vylsfx."
