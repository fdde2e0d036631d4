#!/bin/bash
# The main job: builds everything, makes a demo installer from
# examples/demo/payload with its script examples/demo/setup.txt, runs it into a
# fresh folder and shows what came out. Also makes the Windows installer
# (build/demo/setup.exe) from the x86_64 module and runs it silently under wine64.
set -eu
cd "$(dirname "$0")/.."
root="$(pwd)"
jobs="$(nproc)"
bash scripts/bootstrap.sh
for preset in native-release win64 win32; do
  echo "== building $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target vylsfx vylpack >/dev/null
done

demo="$root/build/demo"
rm -rf "$demo"
mkdir -p "$demo"
pack="$root/build/native-release/vylpack"

echo "== making the Linux installer build/demo/setup"
(cd examples/demo && "$pack" a -m3 -z setup.txt --sfx "$root/build/native-release/vylsfx" "$demo/setup" payload)
"$pack" l "$demo/setup"

echo "== running it into build/demo/out-linux"
mkdir -p "$demo/out-linux"
set +e
"$demo/setup" -d"$demo/out-linux" </dev/null
rc=$?
set -e
echo "exit code: $rc"
(cd "$demo/out-linux" && find . -mindepth 1 -printf '%M %8s  %p\n' | sort -k3)

echo "== making the Windows installer build/demo/setup.exe (x86_64 module)"
(cd examples/demo && "$pack" a -m3 -z setup.txt --sfx "$root/build/win64/vylsfx.exe" "$demo/setup.exe" payload)
echo "== running it silently (-s1) under wine64 into build/demo/out-windows"
mkdir -p "$demo/out-windows"
set +e
scripts/wine-run.sh -t 300 "$demo/setup.exe" -s1 "-dZ:${demo//\//\\}\\out-windows"
rc=$?
set -e
echo "exit code: $rc"
(cd "$demo/out-windows" && find . -mindepth 1 -printf '%M %8s  %p\n' | sort -k3)
echo "== shipped module: build/win32/vylsfx.exe, $(stat -c %s build/win32/vylsfx.exe) bytes"
