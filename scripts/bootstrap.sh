#!/bin/sh
# Installs the Debian packages the build and the tests need; does nothing when
# every one is already there. The shipped module is a 32-bit Windows program,
# so the 32-bit Wine (wine32 from the i386 architecture) is installed too;
# clang with its sanitizer and fuzzer run-times builds the fuzz targets.
set -eu
PKGS="build-essential cmake ninja-build pkg-config googletest libgtest-dev zlib1g-dev
      g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64-x86-64
      binutils-mingw-w64-i686 mingw-w64-tools wine64 wine32:i386 xvfb xauth x11-utils
      imagemagick librsvg2-bin pngquant espeak-ng sox gzip xz-utils zstd bzip2 openssl osslsigncode file locales clang libclang-rt-dev"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
missing=""
for p in $PKGS; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
install_packages() {
  echo "bootstrap: installing:$*" >&2
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}
[ -z "$missing" ] || install_packages $missing
# A kernel without 32-bit support cannot start the 32-bit Wine loader; the
# user-mode emulator then runs it (slowly), registered by i386-emulation.sh.
here="$(dirname "$0")"
if ! sh "$here/i386-emulation.sh" && [ ! -x /usr/bin/qemu-i386-static ]; then
  install_packages qemu-user-static
  sh "$here/i386-emulation.sh" || echo "bootstrap: 32-bit programs cannot start here" >&2
fi
exit 0
