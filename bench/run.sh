#!/bin/bash
# The benchmark run: one corpus from files any Debian machine has, and every
# figure of the installer against the usual tools on the same data, as ratios.
#
#   bash bench/run.sh [--quick] [--runs N] [--keep]
#
# --quick: a smaller corpus, 10,000 small files instead of 100,000, three
# runs, levels 1, 3 and 5 only. --runs N: timed runs of each install (default
# 5; the median is reported, the cases taken in turn within each round).
# --keep: leave the work folder (under /dev/shm) for a look afterwards.
#
# Needs the release build (made here), zstd, xz, bzip2, gzip, openssl,
# python3 (which also times the runs: bench/timed.py) and, for the decoding
# row, libdeflate-dev: missing Debian packages are installed when run as
# root. Not part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

QUICK=0
RUNS=5
KEEP=0
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) QUICK=1; RUNS=3 ;;
    --runs) RUNS=$2; shift ;;
    --keep) KEEP=1 ;;
    *) echo "usage: bash bench/run.sh [--quick] [--runs N] [--keep]" >&2; exit 2 ;;
  esac
  shift
done

# --- tools -------------------------------------------------------------------
need=()
for pair in zstd:zstd xz:xz-utils bzip2:bzip2 gzip:gzip openssl:openssl python3:python3; do
  command -v "${pair%%:*}" >/dev/null || need+=("${pair#*:}")
done
[ -f /usr/include/libdeflate.h ] || need+=(libdeflate-dev)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "installing: ${need[*]}"
    apt-get install -y -q "${need[@]}" >/dev/null || { apt-get update -q >/dev/null && apt-get install -y -q "${need[@]}" >/dev/null; }
  else
    echo "missing Debian packages: ${need[*]} (install them, or run as root)" >&2
    exit 1
  fi
fi

echo "building the release tree..."
cmake --preset native-release >/dev/null
cmake --build --preset native-release -j2 --target vylsfx vylpack bench_decode bench_aes bench_crc >/dev/null
B=$ROOT/build/native-release
VYLPACK=$B/vylpack
MODULE=$B/vylsfx

W=$(mktemp -d /dev/shm/vylbench.XXXXXX 2>/dev/null || mktemp -d)
cleanup() { [ "$KEEP" = 1 ] && echo "work folder kept: $W" || rm -rf "$W"; }
trap cleanup EXIT
RESULTS=$W/results.tsv
: > "$RESULTS"

# --- the corpus ----------------------------------------------------------------
# Headers, documentation text, programs (largest first under a size cap) and
# generated pictures and sounds, copied in name order so that every run on one
# machine builds the same corpus.
if [ "$QUICK" = 1 ]; then MB_HEADERS=3; MB_TEXT=2; MB_BIN=4; MEDIA=1; SMALL=10000
else MB_HEADERS=8; MB_TEXT=4; MB_BIN=10; MEDIA=3; SMALL=100000; fi
python3 - "$W/corpus" "$MB_HEADERS" "$MB_TEXT" "$MB_BIN" "$MEDIA" <<'EOF'
import math, os, shutil, struct, sys
out, mb_h, mb_t, mb_b, media = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])

def take(src_root, dst, budget, want, max_file=1 << 62):
    got = 0
    for root, dirs, files in os.walk(src_root):
        dirs.sort()
        for f in sorted(files):
            p = os.path.join(root, f)
            if os.path.islink(p) or not os.path.isfile(p) or not want(p):
                continue
            size = os.path.getsize(p)
            if size == 0 or size > max_file:
                continue
            q = os.path.join(dst, os.path.relpath(p, src_root))
            os.makedirs(os.path.dirname(q), exist_ok=True)
            shutil.copyfile(p, q)
            got += size
            if got >= budget:
                return

take('/usr/include', os.path.join(out, 'include'), mb_h << 20, lambda p: p.endswith('.h'))
take('/usr/share/doc', os.path.join(out, 'doc'), mb_t << 20,
     lambda p: not p.endswith(('.gz', '.png', '.jpg', '.svg', '.pdf')))

def is_elf(p):
    try:
        with open(p, 'rb') as f:
            return f.read(4) == b'\x7fELF'
    except OSError:
        return False

take('/usr/bin', os.path.join(out, 'bin'), mb_b << 20, is_elf, max_file=4 << 20)

# Pictures: 24-bit bitmaps of smooth gradients with some texture; sounds:
# 16-bit stereo PCM of a few mixed tones.
m = os.path.join(out, 'media')
os.makedirs(m, exist_ok=True)
for i in range(media):
    w, h = 640, 480
    row = (w * 3 + 3) & ~3
    pixels = bytearray(row * h)
    for y in range(h):
        for x in range(w):
            o = y * row + x * 3
            v = (x * 7 + y * 3 + i * 40) & 0xFF
            pixels[o] = v
            pixels[o + 1] = (int(128 + 100 * math.sin((x + i * 13) / 37.0)) + (x ^ y) % 7) & 0xFF
            pixels[o + 2] = (y * 255 // h) & 0xFF
    header = b'BM' + struct.pack('<IHHI', 54 + len(pixels), 0, 0, 54)
    header += struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    open(os.path.join(m, 'picture%d.bmp' % i), 'wb').write(header + pixels)
    rate, seconds = 44100, 4
    frames = bytearray()
    for n in range(rate * seconds):
        t = n / rate
        left = 0.4 * math.sin(2 * math.pi * (220 + 55 * i) * t) + 0.2 * math.sin(2 * math.pi * 660 * t)
        right = 0.4 * math.sin(2 * math.pi * (330 + 55 * i) * t) + 0.1 * math.sin(2 * math.pi * 990 * t)
        frames += struct.pack('<hh', int(left * 20000), int(right * 20000))
    fmt = struct.pack('<HHIIHH', 1, 2, rate, rate * 4, 4, 16)
    wav = b'RIFF' + struct.pack('<I', 36 + len(frames)) + b'WAVEfmt ' + struct.pack('<I', 16) + fmt
    wav += b'data' + struct.pack('<I', len(frames)) + frames
    open(os.path.join(m, 'sound%d.wav' % i), 'wb').write(wav)
EOF
CORPUS_BYTES=$(du -sb "$W/corpus" | cut -f1)
CORPUS_FILES=$(find "$W/corpus" -type f | wc -l)
echo "corpus: $CORPUS_BYTES bytes in $CORPUS_FILES files (headers, documentation, programs, bitmaps, WAV)"

# Small files: SMALL files of 20 to 2,000 bytes from the headers, 1,000 a folder.
python3 - "$W/small" "$SMALL" "$W/corpus/include" <<'EOF'
import os, random, sys
out, count, src_root = sys.argv[1], int(sys.argv[2]), sys.argv[3]
random.seed(1)
src = bytearray()
for root, dirs, files in os.walk(src_root):
    dirs.sort()
    for f in sorted(files):
        src += open(os.path.join(root, f), 'rb').read()
        if len(src) > 4 << 20:
            break
for i in range(count):
    d = os.path.join(out, 'd%03d' % (i // 1000))
    if i % 1000 == 0:
        os.makedirs(d, exist_ok=True)
    n = random.randint(20, 2000)
    o = random.randint(0, len(src) - n)
    open(os.path.join(d, 'f%04d.txt' % (i % 1000)), 'wb').write(src[o:o + n])
EOF

# --- archives ------------------------------------------------------------------
cd "$W"
tar -cf corpus.tar corpus
tar -cf small.tar small
timed() {  # label, command...: one run, "label wall user sys peakKB" into RESULTS
  local label=$1; shift
  python3 "$ROOT/bench/timed.py" "$RESULTS" "$label" "$@" || {
    echo "failed: $*" >&2; return 1; }
}
echo "compressing (each level of vylpack, solid and not, and the tools)..."
for t in "gzip -9:gz" "bzip2 -9:bz2" "zstd -19 -q -T1:zst" "xz -6 -T1:xz"; do
  tool=${t%%:*}; ext=${t#*:}
  timed "pack:${tool%% *}" sh -c "$tool -c corpus.tar > corpus.tar.$ext"
done
if [ "$QUICK" = 1 ]; then LEVELS="1 3 5"; else LEVELS="1 2 3 4 5"; fi
for m in $LEVELS; do
  timed "pack:vyl-m$m" "$VYLPACK" a -m$m "vyl-m$m.vyl" corpus || true
  timed "pack:vyl-m$m-s" "$VYLPACK" a -m$m -s "vyl-m$m-s.vyl" corpus || true
done
echo "making the installers..."
timed "mem:vylpack-m3-s" "$VYLPACK" a -m3 -s -f- --sfx "$MODULE" lz.sfx corpus
"$VYLPACK" a -m3 -s --sfx "$MODULE" filtered.sfx corpus >/dev/null 2>&1
"$VYLPACK" a -mp -s --sfx "$MODULE" ppmd.sfx corpus >/dev/null 2>&1
"$VYLPACK" a -m3 -s --sfx "$MODULE" small.sfx small >/dev/null 2>&1

# --- installs ------------------------------------------------------------------
# Every case into a fresh folder on tmpfs; the rounds take the cases in turn.
install_case() {  # label, then the command that fills folder out/
  local label=$1; shift
  rm -rf out && mkdir out
  timed "install:$label" "$@"
}
echo "installing ($RUNS rounds)..."
for r in $(seq "$RUNS"); do
  install_case lz ./lz.sfx -s1 -dout
  install_case filtered ./filtered.sfx -s1 -dout
  install_case ppmd ./ppmd.sfx -s1 -dout
  install_case tar tar -xf corpus.tar -C out
  install_case tar-gzip tar -xzf corpus.tar.gz -C out
  install_case tar-zstd tar --zstd -xf corpus.tar.zst -C out
  install_case tar-xz tar -xJf corpus.tar.xz -C out
  install_case tar-bzip2 tar -xjf corpus.tar.bz2 -C out
  install_case small ./small.sfx -s1 -dout
  install_case small-tar tar -xf small.tar -C out
done
rm -rf out && mkdir out && ./lz.sfx -s1 -dout >/dev/null 2>&1 && diff -r corpus out/corpus >/dev/null \
  || echo "WARNING: the installed files differ from the corpus" >&2
rm -rf out

# --- in-process figures ---------------------------------------------------------
echo "in-process figures..."
"$B/bench/bench_decode" -r$((RUNS + 2)) corpus > decode.txt
"$B/bench/bench_aes" > aes.txt 2>&1 || true
"$B/bench/bench_crc" > crc.txt 2>&1 || true

# --- report --------------------------------------------------------------------
W32=$ROOT/build/win32/vylsfx.exe
python3 - "$RESULTS" "$CORPUS_BYTES" "$SMALL" "$W32" <<'EOF'
import os, statistics, sys
results, corpus_bytes, small, w32 = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
rows = {}
for line in open(results):
    parts = line.split()
    if len(parts) != 5 or not parts[1][0].isdigit():
        continue
    rows.setdefault(parts[0], []).append(tuple(float(x) for x in parts[1:]))
med = lambda label, i: statistics.median(r[i] for r in rows[label]) if label in rows else float('nan')
wall = lambda label: med(label, 0)
cpu = lambda label: med(label, 1) + med(label, 2)

print('\n== install time (whole process, -s1 into a fresh folder on tmpfs; median of %d)' % len(rows.get('install:lz', [])))
tars = ('tar', 'tar-gzip', 'tar-zstd', 'tar-xz', 'tar-bzip2')
print('%-10s %8s %8s   %s' % ('archive', 'wall s', 'cpu s', 'ratio against tar -xf with: plain  gzip  zstd  xz  bzip2'))
for case in ('lz', 'filtered', 'ppmd'):
    w, c = wall('install:' + case), cpu('install:' + case)
    print('%-10s %8.3f %8.3f   wall %s' % (case, w, c, '  '.join('%.2f' % (w / wall('install:' + t)) for t in tars)))
    print('%-10s %8s %8s   cpu  %s' % ('', '', '', '  '.join('%.2f' % (c / cpu('install:' + t)) for t in tars)))
for t in ('tar', 'tar-gzip', 'tar-zstd', 'tar-xz', 'tar-bzip2'):
    print('%-10s %8.3f %8.3f' % (t, wall('install:' + t), cpu('install:' + t)))

print('\n== %d small files' % small)
print('module %.3f s, tar -xf %.3f s: ratio %.2f (cpu %.2f)' % (
    wall('install:small'), wall('install:small-tar'),
    wall('install:small') / wall('install:small-tar'), cpu('install:small') / cpu('install:small-tar')))

print('\n== in-process LZ decoding')
print(open('decode.txt').read().rstrip())

print('\n== compression of the corpus (%d bytes; one run each)' % corpus_bytes)
tools = [('gzip -9', 'corpus.tar.gz', 'pack:gzip'), ('bzip2 -9', 'corpus.tar.bz2', 'pack:bzip2'),
         ('zstd -19', 'corpus.tar.zst', 'pack:zstd'), ('xz -6', 'corpus.tar.xz', 'pack:xz')]
size = lambda f: os.path.getsize(f) if os.path.exists(f) else float('nan')
print('%-12s %11s %7s %8s   %s' % ('method', 'bytes', 'ratio', 'MB/s', 'size against gzip-9 bzip2-9 zstd-19 xz-6; time against xz-6'))
for name, f, label in tools:
    print('%-12s %11d %7.4f %8.2f' % (name, size(f), size(f) / corpus_bytes, corpus_bytes / 1e6 / wall(label)))
for m in range(1, 6):
    for solid in ('', '-s'):
        label = 'vyl-m%d%s' % (m, solid)
        if 'pack:' + label not in rows:
            continue
        s = size(label + '.vyl')
        vs = ' '.join('%.3f' % (s / size(f)) for _, f, _ in tools)
        print('%-12s %11d %7.4f %8.2f   %s; %.2f' % (label, s, s / corpus_bytes,
              corpus_bytes / 1e6 / wall('pack:' + label), vs, wall('pack:' + label) / wall('pack:xz')))

print('\n== peak memory (maximum resident size)')
print('vylpack -m3 -s: %.1f MB; module installing the LZ archive: %.1f MB, the PPMd one: %.1f MB' % (
    med('mem:vylpack-m3-s', 3) / 1024, med('install:lz', 3) / 1024, med('install:ppmd', 3) / 1024))

print('\n== AES-128-CBC and key derivation against OpenSSL')
print(open('aes.txt').read().rstrip())
print('\n== CRC-32 against zlib')
print(open('crc.txt').read().rstrip())

print('\n== i686 module')
if os.path.exists(w32):
    print('%s: %d bytes (%.1f KB)' % (w32, os.path.getsize(w32), os.path.getsize(w32) / 1024))
else:
    print('not built (cmake --preset win32 && cmake --build --preset win32 -j2 --target vylsfx)')
EOF
