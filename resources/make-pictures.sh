#!/usr/bin/env bash
# Draws the program's pictures with ImageMagick and writes them beside this
# script:
#   background.jpg                        login window background, 343 x 216,
#                                         baseline JPEG
#   icons/hicolor/<N>x<N>/apps/lockbox.png  desktop icon, N = 16 ... 256
#   lockbox.ico                           program icon, eight 32-bit images
#                                         from 128 down to 16 pixels
# The results are kept in the repository; run this again only to change them.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# No time stamps or tool comments, so that running the script twice gives the
# same bytes.
png_clean=(-strip -define png:exclude-chunks=date,time)

# --- Login window background ------------------------------------------------
# Cream at the top fading into a pale leaf green. The upper two thirds carry
# the green title and the password field, so they stay light (the login test
# checks the contrast); the decoration lives at the edges and the bottom,
# where only the purple link and the signature sit.
w=343 h=216
convert -size ${w}x${h} gradient:'#FFFDF2'-'#E9F3E1' "$work/base.png"

convert -size ${w}x${h} xc:none \
  -fill 'rgba(168,208,150,0.26)' -draw "circle 348,-8 348,54" \
  -fill 'rgba(196,224,170,0.30)' -draw "circle 18,206 18,268" \
  -fill 'rgba(120,176,110,0.22)' \
  -draw "path 'M 0,176 C 70,150 150,196 230,182 C 285,174 318,168 343,172 L 343,216 L 0,216 Z'" \
  -fill 'rgba(96,160,96,0.18)' \
  -draw "path 'M 0,198 C 90,178 170,214 260,196 C 300,188 325,186 343,190 L 343,216 L 0,216 Z'" \
  -blur 0x3 "$work/decor.png"

# A thin light line along the top of the waves, like a ridge catching light.
convert -size ${w}x${h} xc:none -fill none -stroke 'rgba(255,255,240,0.55)' -strokewidth 1.5 \
  -draw "path 'M 0,176 C 70,150 150,196 230,182 C 285,174 318,168 343,172'" \
  -blur 0x0.6 "$work/ridge.png"

convert "$work/base.png" "$work/decor.png" -composite "$work/ridge.png" -composite \
  -strip -colorspace sRGB -type TrueColor \
  -interlace none -sampling-factor 2x2,1x1,1x1 -quality 92 \
  "$here/background.jpg"

# --- Program icon -------------------------------------------------------------
# A cream padlock on a green rounded square, drawn once at 1024 pixels and
# scaled down, so every size comes from the same drawing.
big=1024
convert -size ${big}x${big} gradient:'#58B870'-'#1D6A38' \
  \( -size ${big}x${big} xc:none -fill white -draw "roundrectangle 36,36 987,987 200,200" \) \
  -alpha set -compose DstIn -composite "$work/square.png"

# A darker rim inside the square's edge gives it some depth at large sizes.
convert "$work/square.png" -fill none -stroke 'rgba(10,60,30,0.35)' -strokewidth 14 \
  -draw "roundrectangle 43,43 980,980 194,194" "$work/square-rim.png"

cream='#FFF6DC'
dark='#1D5E33'
# The shackle: an outer arch minus an inner one, cut as a mask (ImageMagick
# 6 strokes arcs inside paths unreliably).
convert -size ${big}x${big} xc:black -fill white \
  -draw "circle 512,384 512,188" -draw "rectangle 316,384 708,500" \
  -fill black -draw "circle 512,384 512,280" -draw "rectangle 408,384 616,520" \
  "$work/shackle-mask.png"
convert -size ${big}x${big} xc:"$cream" "$work/shackle-mask.png" \
  -alpha off -compose CopyOpacity -composite "$work/shackle.png"

convert "$work/square-rim.png" "$work/shackle.png" -composite \
  -fill 'rgba(0,40,20,0.30)' -draw "roundrectangle 262,478 762,878 70,70" \
  -fill "$cream" -draw "roundrectangle 262,456 762,856 70,70" \
  -fill "$dark" -draw "circle 512,610 512,668" \
  -draw "polygon 478,630 546,630 572,760 452,760" \
  "$work/icon-$big.png"

for n in 256 128 96 64 48 40 32 24 16; do
  # Lanczos rings a little: clear the faint alpha it leaves outside the square.
  convert "$work/icon-$big.png" -filter Lanczos -resize ${n}x${n} \
    -channel A -fx 'a < 0.03 ? 0 : a' +channel \
    -define png:color-type=6 "${png_clean[@]}" "$work/icon-$n.png"
done

for n in 16 24 32 48 64 128 256; do
  mkdir -p "$here/icons/hicolor/${n}x${n}/apps"
  cp "$work/icon-$n.png" "$here/icons/hicolor/${n}x${n}/apps/lockbox.png"
done

# Largest first, as the program's icon resource lists them; every image
# keeps its alpha channel, so each is stored with 32 bits a pixel.
frames=()
for n in 128 96 64 48 40 32 24 16; do
  frames+=("$work/icon-$n.png")
done
convert "${frames[@]}" "$here/lockbox.ico"
