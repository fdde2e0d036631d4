#!/bin/sh
# Renders the module's default art from its vector sources in res/art/:
#   OUT/side.bmp    the start dialog's side picture, 90 x 300, 256 colours,
#                   run-length coded (BI_RLE8, which LoadBitmap draws)
#   OUT/vylsfx.ico  the icon, in the sizes of the dialog and Windows' icon
#                   views: 16 and 32 pixels as 32-bit bitmaps (every icon
#                   loader reads those), 48 as a full-colour PNG and 256 as a
#                   palette PNG with per-entry alpha
# The picture is not dithered: its flat areas and smooth band then code into
# runs (about 6 KB instead of 25 KB) and it shows no dither noise. The
# 256-pixel image is quantized without dithering by pngquant (a third of the
# full-colour PNG's size, no visible difference). Every byte counts: the
# shipped module has a size budget.
# Needs rsvg-convert (librsvg2-bin), ImageMagick's convert and pngquant; the
# build runs it when an SVG changes. Same sources, same bytes.
#   scripts/make_artwork.sh OUT
set -eu
here="$(cd "$(dirname "$0")/.." && pwd)"
out="$1"
art="$here/res/art"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
for tool in rsvg-convert convert pngquant; do
  command -v "$tool" >/dev/null 2>&1 || { echo "make_artwork: $tool is missing (scripts/bootstrap.sh)" >&2; exit 1; }
done
# No time stamps or other chunks that would make two builds differ.
flat="-strip -define png:exclude-chunks=date,time"

rsvg-convert -w 90 -h 300 "$art/side.svg" -o "$tmp/side.png"
convert "$tmp/side.png" -background white -flatten -alpha off -dither None -colors 256 \
  $flat -compress RLE BMP3:"$tmp/side.bmp"

for s in 16 32 48 256; do
  rsvg-convert -w $s -h $s "$art/icon.svg" -o "$tmp/icon$s.png"
done
# One single-image icon per bitmap size; its image follows the 22-byte header.
for s in 16 32; do
  convert "$tmp/icon$s.png" $flat "$tmp/one$s.ico"
  tail -c +23 "$tmp/one$s.ico" >"$tmp/image$s"
done
convert "$tmp/icon48.png" $flat PNG32:"$tmp/image48"
pngquant --nofs --strip --speed 1 256 -o "$tmp/image256" "$tmp/icon256.png"

# The icon file: header, four directory entries, the images in order.
byte() { printf "\\$(printf %03o $(($1 & 255)))"; }
le16() { byte "$1"; byte $(($1 >> 8)); }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16)); }
{
  le16 0; le16 1; le16 4
  at=$((6 + 4 * 16))
  for s in 16 32 48 256; do
    size=$(wc -c <"$tmp/image$s")
    byte $((s & 255)); byte $((s & 255)); byte 0; byte 0  # 256 is written as 0
    le16 1; le16 32; le32 "$size"; le32 "$at"
    at=$((at + size))
  done
  cat "$tmp/image16" "$tmp/image32" "$tmp/image48" "$tmp/image256"
} >"$tmp/vylsfx.ico"

mv "$tmp/side.bmp" "$out/side.bmp"
mv "$tmp/vylsfx.ico" "$out/vylsfx.ico"
