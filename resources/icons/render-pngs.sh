#!/usr/bin/env bash
# Renders the committed PNG icons from their SVG drawings (needs rsvg-convert, Debian package
# librsvg2-bin). The build uses the committed PNGs and does not run this.
# Page icons are drawn at twice the page selector's 56 px so they scale down cleanly;
# the window icon is drawn large for task bars and switchers.
set -euo pipefail
cd "$(dirname "$0")"
for svg in *.svg; do
  name=${svg%.svg}
  size=112
  [ "$name" = qdIconLarge ] && size=256
  rsvg-convert -w "$size" -h "$size" "$svg" -o "$name.png"
done
