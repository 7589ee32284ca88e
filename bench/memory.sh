#!/usr/bin/env bash
# The memory one worker needs: the peak resident size (/usr/bin/time's maximum, of one
# process) of velmarin-cli resize, and of libvips on the same inputs, for
#   camera     the camera photos (8-16 megapixels) at 50 % with thumbnails of 100
#   lanczos3   one camera photo (Nikon D3100, 14 MP) at 50 % with --filter lanczos3
#   96 MP      one 12000 x 8000 JPEG at 50 % with a thumbnail
#   2 x 200 MP two 12240 x 16320 JPEGs at 50 % with thumbnails, on one worker and on two
#              (--jobs 2), and with the Slurm recipe's own settings (--long-edge 2048)
#   1 GP       one 40000 x 25000 JPEG at 10 % with a thumbnail (above the pixel limit of
#              a picture held whole: only the photos read by rows take it)
# The large JPEGs are made here from camera photos (vips thumbnail --size force, quality
# 90): upscaled pictures compress better than real ones, but the decoder reads a file as
# a stream, so only the pixel count matters for memory. With the default area filter a
# JPEG, PNG or TIFF photo of 24 bits is read by rows straight into its copy and
# thumbnail (a worker holds the copy's picture and a few rows), and so is one scaled by
# lanczos3, mitchell, catmull-rom or bilinear (CFilterRowScaler); each velmarin row is
# measured that way and, beside it, the whole way (VELMARIN_NO_ROW_STREAMING=1: the
# photo decoded whole, then scaled), the most a photo of that size needs in a format
# without rows.
# libvips runs with VIPS_CONCURRENCY=1, one process per photo and per task (vips resize
# at Q=100 for the copy, vipsthumbnail -s 100 for the thumbnail); its figure is the
# largest of those processes. "per worker" is the peak divided by the workers; for
# velmarin-cli it includes a share of what the process holds once (code, libraries).
#
# Usage: bench/memory.sh [BUILD_DIR]   (default build; velmarin-cli must be built)
# Photos: $VELMARIN_TESTDATA/photos (default ../shared/testdata/photos), without the
# truncated one. Needs about 400 MB in /tmp, removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/common.sh
source bench/common.sh

BUILD=${1:-build}
CLI="$(cd "$BUILD" && pwd)/src/cli/velmarin-cli"

for tool in vips vipsthumbnail /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench/memory.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done
[ -x "$CLI" ] || { echo "bench/memory.sh: no $CLI (build the velmarin-cli target)" >&2; exit 2; }
[ -d "$PHOTOS_DIR" ] || { echo "bench/memory.sh: no photos in $PHOTOS_DIR" >&2; exit 2; }

WORK=$(mktemp -d /tmp/velmarin-memory.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

copy_camera_photos "$WORK/camera"
mkdir -p "$WORK/one" "$WORK/96" "$WORK/200" "$WORK/1000"
cp "$PHOTOS_DIR/Nikon_D3100.jpg" "$WORK/one/"
# 3:2 and 3:4 photos, so that the forced sizes keep their shapes.
vips thumbnail "$PHOTOS_DIR/Nikon_D3100.jpg" "$WORK/96/96mp.jpg[Q=90,strip]" 12000 --height 8000 --size force
vips thumbnail "$PHOTOS_DIR/Apple_iPhone_6_plus.jpg" "$WORK/200/200mp-a.jpg[Q=90,strip]" 12240 --height 16320 --size force
vips thumbnail "$PHOTOS_DIR/Oppo_R7_Plus.jpg" "$WORK/200/200mp-b.jpg[Q=90,strip]" 12240 --height 16320 --size force
vips thumbnail "$PHOTOS_DIR/Nikon_D90.jpg" "$WORK/1000/1gp.jpg[Q=90,strip]" 40000 --height 25000 --size force

mb() { awk -v kb="$1" 'BEGIN{printf "%.0f", kb / 1024}'; }

# peak COMMAND...: runs it in fresh out/ and thumbs/ folders; prints its peak resident
# size (KiB) and wall time (s).
peak() {
  rm -rf "$WORK/out" "$WORK/thumbs"
  mkdir -p "$WORK/out" "$WORK/thumbs"
  /usr/bin/time -f "%M %e" -o "$WORK/time.txt" "$@" >/dev/null 2>"$WORK/err.txt" ||
    { cat "$WORK/err.txt" >&2; echo "bench/memory.sh: run failed: $*" >&2; exit 1; }
  cat "$WORK/time.txt"
}

# vips_peak FOLDER PERCENT: the largest process of libvips's copies and thumbnails of
# every photo in FOLDER, and the wall time of all of them.
vips_peak() {
  local photo name task kb s largest=0 total=0
  for photo in "$1"/*; do
    name=$(basename "$photo")
    for task in copy thumbnail; do
      if [ "$task" = copy ]; then
        read -r kb s < <(peak env VIPS_CONCURRENCY=1 vips resize "$photo" "$WORK/out/${name}[Q=100]" \
          "$(awk -v p="$2" 'BEGIN{print p / 100}')")
      else
        read -r kb s < <(peak env VIPS_CONCURRENCY=1 vipsthumbnail -s 100 "$photo" -o "$WORK/thumbs/%s.jpg")
      fi
      ((kb > largest)) && largest=$kb
      total=$(awk -v a="$total" -v b="$s" 'BEGIN{print a + b}')
    done
  done
  echo "$largest $total"
}

row() {  # INPUT RUN WORKERS "KB S"
  local kb s
  read -r kb s <<<"$4"
  [ -n "$kb" ] || exit 1  # the run failed and said why
  echo "| $1 | $2 | $(mb "$kb") | $(mb "$((kb / $3))") | $s |"
}

velmarin() {  # FOLDER OPTIONS...
  local folder=$1
  shift
  peak "$CLI" resize "$folder" "$WORK/out" --thumbs "$WORK/thumbs" "$@"
}

whole() {  # FOLDER OPTIONS...: the same, every photo decoded whole
  local folder=$1
  shift
  peak env VELMARIN_NO_ROW_STREAMING=1 "$CLI" resize "$folder" "$WORK/out" --thumbs "$WORK/thumbs" "$@"
}

camera_count=$(find "$WORK/camera" -type f | wc -l)
echo "peak resident memory of one process; $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| input | run | peak (MB) | per worker (MB) | wall s |"
echo "|---|---|---|---|---|"
row "$camera_count camera photos, 50 %" "velmarin-cli --jobs 1" 1 "$(velmarin "$WORK/camera" --percent 50 --jobs 1)"
row "$camera_count camera photos, 50 %" "velmarin-cli --jobs 1, whole" 1 "$(whole "$WORK/camera" --percent 50 --jobs 1)"
row "$camera_count camera photos, 50 %" "libvips, largest process" 1 "$(vips_peak "$WORK/camera" 50)"
row "1 camera photo, 50 %, lanczos3" "velmarin-cli --jobs 1" 1 \
  "$(velmarin "$WORK/one" --percent 50 --filter lanczos3 --jobs 1)"
row "1 camera photo, 50 %, lanczos3" "velmarin-cli --jobs 1, whole" 1 \
  "$(whole "$WORK/one" --percent 50 --filter lanczos3 --jobs 1)"
row "96 MP, 50 %" "velmarin-cli --jobs 1" 1 "$(velmarin "$WORK/96" --percent 50 --jobs 1)"
row "96 MP, 50 %" "velmarin-cli --jobs 1, whole" 1 "$(whole "$WORK/96" --percent 50 --jobs 1)"
row "96 MP, 50 %" "libvips, largest process" 1 "$(vips_peak "$WORK/96" 50)"
row "2 x 200 MP, 50 %" "velmarin-cli --jobs 1" 1 "$(velmarin "$WORK/200" --percent 50 --jobs 1)"
row "2 x 200 MP, 50 %" "velmarin-cli --jobs 1, whole" 1 "$(whole "$WORK/200" --percent 50 --jobs 1)"
row "2 x 200 MP, 50 %" "velmarin-cli --jobs 2" 2 "$(velmarin "$WORK/200" --percent 50 --jobs 2)"
row "2 x 200 MP, long edge 2048" "velmarin-cli --jobs 2, the Slurm recipe's settings" 2 \
  "$(velmarin "$WORK/200" --recursive --long-edge 2048 --jobs 2)"
row "2 x 200 MP, 50 %" "libvips, largest process" 1 "$(vips_peak "$WORK/200" 50)"
row "1 GP, 10 %" "velmarin-cli --jobs 1" 1 "$(velmarin "$WORK/1000" --percent 10 --jobs 1)"
row "1 GP, 10 %" "libvips, largest process" 1 "$(vips_peak "$WORK/1000" 10)"
