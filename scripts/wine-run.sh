#!/bin/bash
# Runs a Windows program under wine64 in the project's private prefix, with a
# time bound, and returns its exit code (124 when the bound was hit).
#   scripts/wine-run.sh [-t SECONDS] PROGRAM.exe [ARGS...]
# VYL_WINEPREFIX overrides the prefix (default: build/wineprefix in the tree).
# Without a DISPLAY a private Xvfb server is started for the run's windows.
set -u
here="$(cd "$(dirname "$0")/.." && pwd)"
limit=600
if [ "${1:-}" = "-t" ]; then limit="$2"; shift 2; fi
[ $# -ge 1 ] || { echo "usage: $0 [-t SECONDS] PROGRAM.exe [ARGS...]" >&2; exit 2; }

WINE=""
for w in wine64 /usr/lib/wine/wine64 wine; do
  if command -v "$w" >/dev/null 2>&1; then WINE="$(command -v "$w")"; break; fi
done
[ -n "$WINE" ] || { echo "wine-run: wine64 is not installed (run scripts/bootstrap.sh)" >&2; exit 127; }

export WINEPREFIX="${VYL_WINEPREFIX:-$here/build/wineprefix}"
export WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
# Wine's HTML engine and its browser control stay off unless the caller says
# otherwise: the control without the engine never gives a document, and every
# text view of the module would wait for one.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml,ieframe=}"

xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; }
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null 2>&1; then
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    break
  done
fi

# The prefix is made once; later runs reuse it.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  timeout 300 "$WINE" wineboot --init >/dev/null 2>&1 || true
  timeout 60 "${WINESERVER:-wineserver}" -w 2>/dev/null || true
fi

timeout --kill-after=10 "$limit" "$WINE" "$@"
exit $?
