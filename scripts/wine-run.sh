#!/bin/bash
# Runs a Windows program under Wine in the project's private prefix, with a
# time bound, and returns its exit code (124 when the bound was hit). The
# loader follows the program's machine type: i686 programs run under the
# 32-bit loader (the 64-bit one reports success for an i686 program it never
# ran), x86_64 programs under wine64. Wine maps Windows names to Linux names
# through the locale, so the run always gets a UTF-8 one.
#   scripts/wine-run.sh [-t SECONDS] PROGRAM.exe [ARGS...]
# VYL_WINEPREFIX overrides the prefix (default: build/wineprefix in the tree).
# Without a DISPLAY a private Xvfb server is started for the run's windows.
set -u
here="$(cd "$(dirname "$0")/.." && pwd)"
limit=600
if [ "${1:-}" = "-t" ]; then limit="$2"; shift 2; fi
[ $# -ge 1 ] || { echo "usage: $0 [-t SECONDS] PROGRAM.exe [ARGS...]" >&2; exit 2; }

# The machine field of the PE header: 014c i386, 8664 x86_64.
pe_machine() {
  local offset
  offset=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
  [ -n "$offset" ] || return 1
  od -An -tx2 -j$((offset + 4)) -N2 "$1" 2>/dev/null | tr -d ' '
}

program="$1"
[ -f "$program" ] || program="$(command -v "$program" 2>/dev/null || echo "$program")"
machine="$(pe_machine "$program" || true)"
WINE=""
case "$machine" in
  014c) candidates="/usr/lib/wine/wine" ;;
  *) candidates="wine64 /usr/lib/wine/wine64" ;;
esac
for w in $candidates; do
  if command -v "$w" >/dev/null 2>&1; then WINE="$(command -v "$w")"; break; fi
done
[ -n "$WINE" ] || { echo "wine-run: no Wine loader for machine type '$machine' of $1 (run scripts/bootstrap.sh)" >&2; exit 127; }

export LC_ALL=C.UTF-8 LANG=C.UTF-8
export WINEPREFIX="${VYL_WINEPREFIX:-$here/build/wineprefix}"
export WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
# Debian keeps the server beside the loaders, off the PATH.
WINESERVER="${WINESERVER:-$(command -v wineserver || echo /usr/lib/wine/wineserver)}"
# Wine's HTML engine and its browser control stay off unless the caller says
# otherwise: the control without the engine never gives a document, and every
# text view of the module would wait for one (shdocvw too: in a new prefix it
# serves the control by itself). The menu builder would write
# desktop entries into the home folder for every link a test makes.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml,ieframe,shdocvw=;winemenubuilder.exe=d}"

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
  # Made with the browser control registered as a fresh system has it, so
  # that switching it off at run time makes its creation fail at once.
  WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" \
    timeout 300 "$(command -v wine64 || echo /usr/lib/wine/wine64)" wineboot --init >/dev/null 2>&1 || true
  # Wait for the set-up's server to end: a session begun by wineboot never
  # starts the COM service, and every class lookup then waits seconds.
  timeout 60 "$WINESERVER" -w 2>/dev/null || true
fi

# A new prefix makes the user's Desktop, Documents and similar folders links
# into the Linux home folder; a link or file a test makes there must stay in
# the prefix, so each such link becomes a real folder of its own.
for link in "$WINEPREFIX"/drive_c/users/*/*; do
  [ -L "$link" ] || continue
  case "$(readlink "$link")" in
    "$WINEPREFIX"/*) continue ;;
  esac
  rm -f "$link" && mkdir -p "$link"
done

timeout --kill-after=10 "$limit" "$WINE" "$@"
exit $?
