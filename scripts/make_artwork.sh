#!/bin/sh
# Renders the module's default art from its vector sources in res/art/:
#   OUT/side.bmp    the start dialog's side picture, 90 x 300, 256 colours
#   OUT/vylsfx.ico  the icon: 16, 32 and 48 pixels (32-bit) and 256 (PNG),
#                   the sizes of Windows' icon views
# Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert; the build
# runs it when an SVG changes. Same sources, same bytes.
#   scripts/make_artwork.sh OUT
set -eu
here="$(cd "$(dirname "$0")/.." && pwd)"
out="$1"
art="$here/res/art"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
for tool in rsvg-convert convert; do
  command -v "$tool" >/dev/null 2>&1 || { echo "make_artwork: $tool is missing (scripts/bootstrap.sh)" >&2; exit 1; }
done
# No time stamps or other chunks that would make two builds differ.
flat="-strip -define png:exclude-chunks=date,time"
rsvg-convert -w 90 -h 300 "$art/side.svg" -o "$tmp/side.png"
convert "$tmp/side.png" -background white -flatten -alpha off -colors 256 $flat BMP3:"$tmp/side.bmp"
for s in 16 32 48 256; do
  rsvg-convert -w $s -h $s "$art/icon.svg" -o "$tmp/icon$s.png"
done
convert "$tmp/icon16.png" "$tmp/icon32.png" "$tmp/icon48.png" "$tmp/icon256.png" $flat "$tmp/vylsfx.ico"
mv "$tmp/side.bmp" "$out/side.bmp"
mv "$tmp/vylsfx.ico" "$out/vylsfx.ico"
