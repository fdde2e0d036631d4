#!/bin/bash
# Remakes the seed corpora of the fuzz targets (fuzz/corpus/TARGET/) with
# vylpack at every level and option, from a small payload made here. Needs
# the native-release build (vylpack). Seeds are kept small: a few KB each.
set -eu
cd "$(dirname "$0")/.."
PACK=${VYLPACK:-build/native-release/vylpack}
[ -x "$PACK" ] || { echo "fuzz-seeds: build $PACK first (cmake --build --preset native-release)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
C=fuzz/corpus
R=fuzz/regress
rm -rf "$C"/archive "$C"/service "$C"/volumes "$C"/script "$C"/message_table "$C"/lz "$C"/ppmd
rm -f "$R"/archive/seed-*
mkdir -p "$C"/{archive,service,volumes,script,message_table,lz,ppmd,filter} "$R"/archive

# The payload: text, repetitive text, x86-like code, fixed-width records,
# an empty file, a folder, a name with non-ASCII letters.
p="$work/payload"
mkdir -p "$p/sub/empty"
for i in $(seq 1 40); do echo "line $i of the readme: install, configure, run"; done > "$p/readme.txt"
printf 'abcabcabcabcabcabcabcabcabcabc%.0s' $(seq 1 20) > "$p/sub/repeat.txt"
for i in $(seq 1 200); do printf '\xe8\x10\x00\x00\x00\x90\xe9\x20\x01\x00\x00'; done > "$p/sub/code.exe"
for i in $(seq 0 150); do printf '%b' "\\x$(printf %02x $((i % 256)))\\x01\\x02\\x03"; done > "$p/sub/table.bin"
: > "$p/sub/zero.dat"
printf 'caf\xc3\xa9\n' > "$p/sub/caf$(printf '\xc3\xa9').txt"
cat > "$work/setup.txt" <<'SCRIPT'
Title=Demo
Text=Installs the demo.
License=Terms
{
You agree to the terms.
}
Path=Demo
SavePath
Delete=old*
Presetup=check.exe
Shortcut=P,demo.exe,Demo,The demo
Setup=demo.exe /first-run
SCRIPT

n=0
make() {  # make NAME SWITCH...
  local name=$1; shift
  (cd "$work" && "$OLDPWD/$PACK" a --overwrite "$@" "$work/$name.vyl" payload >/dev/null)
  cp "$work/$name.vyl" "$C/archive/$name.vyl"
  n=$((n + 1))
}
for m in 0 1 2 3 4 5; do
  make "m$m" -m$m -z "$work/setup.txt"
  make "m$m-solid" -m$m -s
done
make ppm-o2 -mp2:1
make ppm-o16 -mp16:2 -s
make ppm-o64 -mp64:1
make e8 -m3 -fe8
make e8e9 -m3 -fe8e9 -s
make delta4 -m3 -fdelta:4
make nofilter -m4 -f-
make crypt -m3 -pfuzz
make crypt-headers -m3 -s -hpfuzz -z "$work/setup.txt"
make crypt-stored -m0 -pfuzz
cp "$C"/archive/m3.vyl "$C"/archive/crypt-headers.vyl "$C"/archive/m0.vyl "$C/service/"
# Encrypted archives take a second per input under the sanitizers (the key
# derivation): they are replayed by the regression run, not fuzzed at length.
for f in "$C"/archive/crypt*.vyl; do mv "$f" "$R/archive/seed-$(basename "$f")"; done

# The decoders' seeds: each compressed entry's packed bytes (unencrypted
# archives), behind the control bytes of the lz target (one file, its
# version, its size) or as they are for ppmd (PPMd archives).
python3 - "$C" <<'PY'
import struct, sys, glob, os
C = sys.argv[1]
for path in sorted(glob.glob(C + "/archive/*.vyl")):
    data = open(path, "rb").read()
    pos = 7
    pos += struct.unpack_from("<H", data, pos + 5)[0]  # main header
    n = 0
    while pos + 7 <= len(data):
        kind, flags, length = data[pos + 2], *struct.unpack_from("<HH", data, pos + 3)
        if length < 7: break
        if kind != 0x74:
            pos += length + (struct.unpack_from("<I", data, pos + 7)[0] if flags & 0x8000 else 0)
            continue
        packed, unpacked = struct.unpack_from("<II", data, pos + 7)
        version, method = data[pos + 24], data[pos + 25]
        body = data[pos + length:pos + length + packed]
        pos += length + packed
        if method == 0x30 or not body or unpacked >= 1 << 24: continue
        name = os.path.basename(path)[:-4]
        n += 1
        ctrl = bytes([1 if version == 36 else 0]) + unpacked.to_bytes(3, "little")
        open(f"{C}/lz/{name}-{n}", "wb").write(ctrl + body)
        if name.startswith("ppm"):
            open(f"{C}/ppmd/{name}-{n}", "wb").write(body)
PY

# Volumes: the set as the volumes target reads it (first byte: numbering).
vols() {  # vols NAME OLD SWITCH...
  local name=$1 old=$2; shift 2
  rm -rf "$work/v" && mkdir "$work/v"
  (cd "$work" && "$OLDPWD/$PACK" a "$@" "$work/v/set.vyl" payload >/dev/null)
  { printf "\\x0$old"; first=1
    for f in $(ls "$work/v" | sort -V); do
      [ $first = 1 ] || printf 'VyLvOl'; first=0; cat "$work/v/$f"; done; } > "$C/volumes/$name"
}
vols new-m3 0 -m3 -v 500
vols new-solid-crypt 0 -m3 -s -pfuzz -v 600
vols old-m0 1 -m0 -v 1500 --old-numbering
mkdir -p "$R"/volumes && rm -f "$R"/volumes/seed-*
mv "$C/volumes/new-solid-crypt" "$R/volumes/seed-new-solid-crypt"

cp "$work/setup.txt" "$C/script/demo.txt"
printf 'TempMode=Install now?\\nReally?,Demo\nSilent=1\nOverwrite=2\nPath=.\\sub\nShortcut=D,"prog x.exe" -a -b,sub\\dir,desc,name.lnk,icon.ico\nText\n{\nline\n}\n' > "$C/script/tempmode.txt"
printf '**messages**\r\n28968711="Fermer"\r\n3478d231="150*100"\n50a17ae8="RTL"\r\nxxxxxxxx="\\"q\\"\\n"\r\n' > "$C/message_table/table.txt"
echo "fuzz-seeds: $n archives, $(ls "$C"/volumes | wc -l) volume sets"
