#!/usr/bin/env bash
# Redraws the installer icon (a download arrow into a tray on a blue tile) and writes the PNGs
# of the icon group plus the raw 32x32 RGBA window icon. The outputs are committed; run this only
# when the picture changes. Needs ImageMagick 6.
set -euo pipefail
cd "$(dirname "$0")"
master=$(mktemp --suffix=.png)
trap 'rm -f "$master"' EXIT

# Drawn once at 1024 px and scaled down, so every size shows the same picture.
convert -size 1024x1024 gradient:'#4d8ef8-#1c4cc9' \
  \( -size 1024x1024 xc:none -fill white -draw 'roundrectangle 56,56 968,968 210,210' \) \
  -alpha set -compose DstIn -composite -compose Over \
  -fill none -stroke white -strokewidth 96 -draw 'stroke-linecap round stroke-linejoin round polyline 250,610 250,790 774,790 774,610' \
  -stroke none -fill white -draw 'rectangle 452,200 572,520' -draw 'polygon 290,470 734,470 512,700' \
  "PNG32:$master"

for size in 16 24 32 48 64 256; do
  convert "$master" -filter Lanczos -resize "${size}x${size}" -strip -define png:exclude-chunks=date,time \
    "PNG32:icon-$size.png"
done
convert icon-32.png -depth 8 rgba:icon-32.rgba
