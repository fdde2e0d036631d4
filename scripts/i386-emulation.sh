#!/bin/sh
# Makes 32-bit x86 Linux programs (the 32-bit Wine loader among them) start on
# a kernel built without 32-bit support: the user-mode emulator from Debian's
# qemu-user-static is registered for i386 ELF files with binfmt_misc. Nothing
# is done where such programs already start, or where the emulator or the
# registration is not available (not root, binfmt_misc not writable).
# Exit status: 0 when 32-bit programs start (natively or emulated), 1 when not.
# With --mode it prints "native", "emulated" or "none" instead.
set -u
loader=/usr/lib/wine/wine
entry=/proc/sys/fs/binfmt_misc/qemu-i386
emulator=/usr/bin/qemu-i386-static

starts() { [ -x "$loader" ] && "$loader" --version >/dev/null 2>&1; }

mode() {
  if [ -e "$entry" ] && [ "$(head -1 "$entry" 2>/dev/null)" = "enabled" ]; then
    starts && echo emulated || echo none
  elif starts; then
    echo native
  else
    echo none
  fi
}

if [ "$(mode)" = none ] && [ -x "$emulator" ]; then
  [ -e /proc/sys/fs/binfmt_misc/register ] || \
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null || true
  if [ -w /proc/sys/fs/binfmt_misc/register ] && [ ! -e "$entry" ]; then
    # ELF, 32-bit, little-endian, executable or shared object, machine 3 (i386);
    # F keeps the emulator open so it works inside other mount namespaces too.
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
      > /proc/sys/fs/binfmt_misc/register 2>/dev/null || true
  fi
fi
m="$(mode)"
if [ "${1:-}" = "--mode" ]; then echo "$m"; fi
[ "$m" != none ]
