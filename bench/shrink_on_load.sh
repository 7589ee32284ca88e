#!/usr/bin/env bash
# What shrink-on-load saves: the camera photos to a long edge of 1024 pixels (JPEG
# quality 100) with a thumbnail of at most 100 x 100 each, every run two photos at a time:
#   lanczos3            velmarin-cli resize --filter lanczos3 --jobs 2 (JPEG decoded shrunk)
#   lanczos3, whole     the same with VELMARIN_NO_SHRINK_ON_LOAD=1 (every photo decoded whole)
#   area                velmarin-cli resize with the default area averaging (decoded whole)
#   libvips             vips thumbnail to 1024 x 1024 (Q=100) and to 100 x 100 (PPM: vips
#                       writes no BMP) per photo, xargs -P2, VIPS_CONCURRENCY=1
# Each is run REPEAT times (default 5) and the median wall time counts, with the median
# processor time (user + system). Peak memory is the largest resident size of ONE
# process (/usr/bin/time's maximum), i.e. per worker for vips and for the whole
# two-worker process for velmarin-cli. A second table gives one photo alone to 25 %
# (decoded at 1/2) on one worker, whole and shrunk: the memory a worker needs. A last
# table runs the same photos made WebP by cwebp (quality 90, made at run time in the
# work folder and never kept) through velmarin-cli resize --all-formats, shrunk and
# whole (WebP copies), and vips thumbnail; it is left out with a notice without cwebp.
#
# Usage: bench/shrink_on_load.sh [BUILD_DIR]   (default build; velmarin-cli must be built)
# Photos: $VELMARIN_TESTDATA/photos (default ../shared/testdata/photos), without the truncated one.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/common.sh
source bench/common.sh

BUILD=${1:-build}
REPEAT=${REPEAT:-5}
CLI="$(cd "$BUILD" && pwd)/src/cli/velmarin-cli"

for tool in vips xargs /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench/shrink_on_load.sh: $tool is missing" >&2; exit 2; }
done
[ -x "$CLI" ] || { echo "bench/shrink_on_load.sh: build velmarin-cli in $BUILD first" >&2; exit 2; }
[ -d "$PHOTOS_DIR" ] || { echo "bench/shrink_on_load.sh: no photos in $PHOTOS_DIR" >&2; exit 2; }

WORK=$(mktemp -d /tmp/velmarin-shrink.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/in"
copy_camera_photos "$WORK/in"

# Runs "$@" REPEAT times in fresh output folders; prints the median wall and processor
# seconds and the largest single-process peak (MiB) over the runs.
measure() {
  local r walls=() cpus=() peak=0
  for ((r = 0; r < REPEAT; r++)); do
    rm -rf "$WORK/out" "$WORK/thumbs" && mkdir -p "$WORK/out" "$WORK/thumbs"
    /usr/bin/time -f "%e %U %S %M" -o "$WORK/time" "$@" >/dev/null 2>&1
    read -r wall user sys kib <"$WORK/time"
    walls+=("$wall")
    cpus+=("$(echo "$user + $sys" | bc)")
    # GNU time reports the largest child's peak for a command that waits for others.
    [ "$kib" -gt "$peak" ] && peak=$kib
  done
  local mid=$((REPEAT / 2))
  printf '%s %s %s\n' "$(printf '%s\n' "${walls[@]}" | sort -n | sed -n "$((mid + 1))p")" \
    "$(printf '%s\n' "${cpus[@]}" | sort -n | sed -n "$((mid + 1))p")" "$((peak / 1024))"
}

VIPS_ONE='n=$(basename "$1"); vips thumbnail "$1" "$0/out/$n[Q=100]" 1024 --height 1024 && vips thumbnail "$1" "$0/thumbs/${n%.*}.ppm" 100 --height 100'
resize() { "$CLI" resize "$WORK/in" "$WORK/out" --thumbs "$WORK/thumbs" --long-edge 1024 --jobs 2 "$@"; }
export -f resize
export CLI WORK

echo "| run ($(ls "$WORK/in" | wc -l) photos, long edge 1024, thumbnails) | wall s (median) | cpu s | peak MiB |"
echo "|---|---|---|---|"
row() { local label=$1; shift; read -r wall cpu peak < <(measure "$@"); echo "| $label | $wall | $cpu | $peak |"; }
row "velmarin lanczos3" bash -c 'resize --filter lanczos3'
row "velmarin lanczos3, whole decode" env VELMARIN_NO_SHRINK_ON_LOAD=1 bash -c 'resize --filter lanczos3'
row "velmarin area" bash -c 'resize'
row "vips thumbnail (2 at a time)" env VIPS_CONCURRENCY=1 sh -c \
  "ls '$WORK/in'/* | xargs -P2 -I{} sh -c '$VIPS_ONE' '$WORK' {}"

# One worker, one photo to 25 %: what a worker holds at its peak.
rm -rf "$WORK/one" && mkdir -p "$WORK/one"
cp "$WORK/in/$(ls "$WORK/in" | head -1)" "$WORK/one/"
one() { "$CLI" resize "$WORK/one" "$WORK/out" --thumbs "$WORK/thumbs" --percent 25 --jobs 1 --filter lanczos3; }
export -f one
echo
echo "| one photo to 25 %, one worker | wall s | cpu s | peak MiB |"
echo "|---|---|---|---|"
row "shrunk decode (1/2)" bash -c 'one'
row "whole decode" env VELMARIN_NO_SHRINK_ON_LOAD=1 bash -c 'one'

# The same photos as WebP: libwebp's scaling on decode instead of the DCT's.
if ! command -v cwebp >/dev/null; then
  echo "bench/shrink_on_load.sh: cwebp is missing: no WebP table" >&2
  exit 0
fi
mkdir -p "$WORK/webp"
for photo in "$WORK/in"/*; do
  name=$(basename "$photo")
  cwebp -quiet -q 90 "$photo" -o "$WORK/webp/${name%.*}.webp"
done
resize_webp() {
  "$CLI" resize "$WORK/webp" "$WORK/out" --thumbs "$WORK/thumbs" --long-edge 1024 --jobs 2 --all-formats "$@"
}
export -f resize_webp
VIPS_WEBP='n=$(basename "$1"); vips thumbnail "$1" "$0/out/$n[Q=90]" 1024 --height 1024 && vips thumbnail "$1" "$0/thumbs/${n%.*}.ppm" 100 --height 100'
echo
echo "| run ($(ls "$WORK/webp" | wc -l) WebP photos (cwebp -q 90), long edge 1024, thumbnails) | wall s (median) | cpu s | peak MiB |"
echo "|---|---|---|---|"
row "velmarin lanczos3" bash -c 'resize_webp --filter lanczos3'
row "velmarin lanczos3, whole decode" env VELMARIN_NO_SHRINK_ON_LOAD=1 bash -c 'resize_webp --filter lanczos3'
row "vips thumbnail (2 at a time)" env VIPS_CONCURRENCY=1 sh -c \
  "ls '$WORK/webp'/* | xargs -P2 -I{} sh -c '$VIPS_WEBP' '$WORK' {}"
