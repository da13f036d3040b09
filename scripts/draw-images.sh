#!/usr/bin/env bash
# Draws the logo, the tray images and the application icon with ImageMagick. The PNGs are
# committed; run this again only to change the drawings.
#
# The mark is four bricks in a 2 x 2 grid whose top-right brick is lifted out of place.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
images="$here/assets/images"
font=/usr/share/fonts/truetype/oxygen/Oxygen-Sans-Bold.ttf
purple='#5610D4'
green='#03F59D'

# mark SIZE COLOUR: the brick mark drawn in a square of SIZE pixels.
mark() {
  local size=$1 colour=$2
  local u=$((size / 16))             # grid unit
  local r=$((u > 1 ? u : 1))         # corner radius
  convert -size "${size}x${size}" xc:none -fill "$colour" \
    -draw "roundrectangle $((2*u)),$((8*u+u/2)) $((7*u+u/2)),$((14*u)) $r,$r" \
    -draw "roundrectangle $((8*u+u/2)),$((8*u+u/2)) $((14*u)),$((14*u)) $r,$r" \
    -draw "roundrectangle $((2*u)),$((2*u)) $((7*u+u/2)),$((7*u+u/2)) $r,$r" \
    -draw "roundrectangle $((9*u)),$((1*u)) $((15*u)),$((7*u)) $r,$r" \
    png32:-
}

# Logo: the mark and the name in accent green, for the purple title bars.
mark 112 "$green" > /tmp/brixel-mark.png
convert -size 420x120 xc:none \
  /tmp/brixel-mark.png -geometry +4+4 -composite \
  -font "$font" -pointsize 84 -fill "$green" -gravity West -annotate +128+2 'Brixel' \
  -trim +repage -bordercolor none -border 4 png32:"$images/logo.png"

# Tray images: teal while something is unread, white on dark desktops, grey on light ones.
mark 64 '#0D9488' > "$images/tealTray.png"
mark 64 '#FFFFFF' > "$images/whiteTray.png"
mark 64 '#6B7280' > "$images/greyTray.png"

# Application icon: the green mark on a purple rounded square.
mark 176 "$green" > /tmp/brixel-mark-large.png
convert -size 256x256 xc:none -fill "$purple" -draw 'roundrectangle 8,8 247,247 48,48' \
  /tmp/brixel-mark-large.png -geometry +40+40 -composite png32:"$here/host/icons/brixel.png"
rm -f /tmp/brixel-mark.png /tmp/brixel-mark-large.png
