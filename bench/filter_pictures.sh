#!/usr/bin/env bash
# Pictures of what the scaling filters do, for the README's filter section, into
# docs/filters/ (each a PNG well under 150 KB):
#   zone_plate_33.png  a 1024 x 1024 zone plate (grey 127.5 + 127.5 cos(pi r^2 / 1024), r
#                      in pixels from the centre: the pattern's frequency rises from 0 at
#                      the centre to the pixel grid's limit at the edges) reduced to 33 %;
#                      each panel is the lower right quarter of the reduced plate, from the
#                      centre to the corner. Whatever rings show beyond the quarter circle
#                      where the copy's own limit lies are aliasing: a perfect filter
#                      leaves that area plain grey.
#   photo_25.png       a crop of a camera photo (Nikon_D90.jpg: the type on a card) reduced
#                      to 25 %, enlarged x3 by nearest neighbour so each copy pixel shows.
# Both by six scalers: velmarin-cli convert --filter area, nearest, lanczos3 and lanczos3
# --linear, vips resize --kernel lanczos3, and ImageMagick's convert -resize (its default
# filter for a reduction, Lanczos). The peers are given exactly the size Velmarin's copy
# has. The zone plate is made here (Pillow and numpy under /usr/bin/python3); the photo
# comes from $VELMARIN_TESTDATA/photos (default ../shared/testdata/photos) and is
# skipped with a notice when it is absent.
#
# Usage: bench/filter_pictures.sh [BUILD_DIR]   (default build; velmarin-cli is built in it)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${1:-build}
TESTDATA=${VELMARIN_TESTDATA:-$(cd .. && pwd)/shared/testdata}
PHOTO="$TESTDATA/photos/Nikon_D90.jpg"
# The crop, in the 25 % copy's pixels: three sizes of type, black and red, on the card.
CROP=124x84+676+274
OUT=docs/filters
PYTHON=/usr/bin/python3  # the system one, which has Pillow and numpy
FONT=DejaVu-Sans

for tool in cmake vips convert montage identify bc "$PYTHON"; do
  command -v "$tool" >/dev/null || { echo "bench/filter_pictures.sh: $tool is missing" >&2; exit 2; }
done
"$PYTHON" -c 'import numpy, PIL' 2>/dev/null ||
  { echo "bench/filter_pictures.sh: $PYTHON lacks numpy or Pillow" >&2; exit 2; }
[ -d "$BUILD" ] || { echo "bench/filter_pictures.sh: no build folder $BUILD (configure it first)" >&2; exit 2; }
if ! log=$(cmake --build "$BUILD" --target velmarin-cli 2>&1); then
  printf '%s\n' "$log" | tail -20 >&2
  echo "bench/filter_pictures.sh: velmarin-cli does not build in $BUILD" >&2
  exit 1
fi
CLI="$(cd "$BUILD" && pwd)/src/cli/velmarin-cli"

WORK=$(mktemp -d /tmp/velmarin-filters.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$OUT"

# The six scalings of $1 to $2 percent into $WORK/$3-<n>.png, in the order of LABELS.
LABELS=("velmarin area" "velmarin nearest" "velmarin lanczos3" "velmarin lanczos3 --linear"
        "vips resize lanczos3" "ImageMagick -resize")
scale_six() {
  local in=$1 percent=$2 name=$3
  "$CLI" convert "$in" "$WORK/$name-0.png" --scale "$percent" --filter area >/dev/null
  "$CLI" convert "$in" "$WORK/$name-1.png" --scale "$percent" --filter nearest >/dev/null
  "$CLI" convert "$in" "$WORK/$name-2.png" --scale "$percent" --filter lanczos3 >/dev/null
  "$CLI" convert "$in" "$WORK/$name-3.png" --scale "$percent" --filter lanczos3 --linear >/dev/null
  local in_w in_h w h
  read -r in_w in_h < <(identify -format '%w %h\n' "$in")
  read -r w h < <(identify -format '%w %h\n' "$WORK/$name-0.png")
  # vips takes scale factors; exactly Velmarin's size comes out of w / in_w (rounded).
  vips resize "$in" "$WORK/$name-4.png" "$(echo "scale=12; $w / $in_w" | bc)" \
    --vscale "$(echo "scale=12; $h / $in_h" | bc)" --kernel lanczos3
  convert "$in" -resize "${w}x${h}!" "$WORK/$name-5.png"
  local i pw ph
  for i in 0 1 2 3 4 5; do
    read -r pw ph < <(identify -format '%w %h\n' "$WORK/$name-$i.png")
    if [ "$pw" != "$w" ] || [ "$ph" != "$h" ]; then
      echo "bench/filter_pictures.sh: ${LABELS[$i]} gave ${pw}x${ph}, not ${w}x${h}" >&2
      exit 1
    fi
  done
}

# Lays the six panels $WORK/$1-<n>.png side by side, three to a row, with their labels.
lay_out() {
  local name=$1 target=$2 i args=()
  for i in 0 1 2 3 4 5; do args+=(-label "${LABELS[$i]}" "$WORK/$name-$i.png"); done
  montage -font "$FONT" -pointsize 13 -background white -tile 3x -geometry +4+4 "${args[@]}" \
    -define png:compression-level=9 -define png:exclude-chunk=date,time "$target"
}

# ---- the zone plate ----
"$PYTHON" - "$WORK/zone.png" <<'EOF'
import sys

import numpy as np
from PIL import Image

n = 1024
c = (n - 1) / 2
y, x = np.mgrid[0:n, 0:n]
r2 = (x - c) ** 2 + (y - c) ** 2
grey = np.rint(127.5 + 127.5 * np.cos(np.pi * r2 / n)).astype(np.uint8)
Image.fromarray(grey, "L").convert("RGB").save(sys.argv[1])
EOF
scale_six "$WORK/zone.png" 33 zone
for i in 0 1 2 3 4 5; do
  # The lower right quarter, as grey: the plate's colours are all grey anyway.
  convert "$WORK/zone-$i.png" -gravity southeast -crop 50%x50%+0+0 +repage -colorspace Gray \
    "$WORK/zone-$i.png"
done
lay_out zone "$OUT/zone_plate_33.png"
echo "wrote $OUT/zone_plate_33.png ($(stat -c %s "$OUT/zone_plate_33.png") bytes)"

# ---- the camera photo ----
if [ ! -f "$PHOTO" ]; then
  echo "bench/filter_pictures.sh: no $PHOTO: the photo's picture is left as it is" >&2
  exit 0
fi
scale_six "$PHOTO" 25 photo
for i in 0 1 2 3 4 5; do
  convert "$WORK/photo-$i.png" -crop "$CROP" +repage -sample 300% "$WORK/photo-$i.png"
done
lay_out photo "$OUT/photo_25.png"
echo "wrote $OUT/photo_25.png ($(stat -c %s "$OUT/photo_25.png") bytes)"
