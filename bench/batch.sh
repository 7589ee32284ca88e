#!/usr/bin/env bash
# Times one batch of camera photos at 50 % and at 75 % and prints a Markdown table per
# percent. Every run does the same work per photo, a scaled copy at JPEG quality 100
# and a thumbnail of at most 100 x 100:
#   velmarin --jobs 1   velmarin-cli resize on one worker
#   velmarin            velmarin-cli resize with its default workers (every core it may use)
#   libvips             vips resize (quality 100) and vips thumbnail (to PPM: vips writes
#                       no BMP), two files at a time (xargs -P2), VIPS_CONCURRENCY=1
#   ImageMagick         -filter box -resize, -thumbnail into BMP3, two files at a time,
#                       -limit thread 1
#   codec floor         djpeg of every photo plus cjpeg -quality 100 of every scaled
#                       picture (prepared beforehand as BMP), two files at a time
# Each is run REPEAT times (default 3) and the fastest wall time counts, shown with the
# processor time (user + system, all processes) of that run. Peak memory is
# the largest total resident size of all the run's processes at once, sampled every
# 100 ms in one more run (so two files at a time count twice). The wall time includes everything the run
# starts; the machine's load average is printed beside the table, since other work on
# a shared machine slows every run.
#
# Usage: bench/batch.sh [BUILD_DIR]   (default build-bench; built when velmarin-cli is missing)
# Photos: $VELMARIN_TESTDATA/photos (default ../shared/testdata/photos), without the truncated one.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/common.sh
source bench/common.sh

BUILD=${1:-build-bench}
REPEAT=${REPEAT:-3}
PERCENTS=${PERCENTS:-"50 75"}

for tool in vips convert-im6.q16 djpeg cjpeg xargs ps setsid /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench/batch.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done
[ -d "$PHOTOS_DIR" ] || { echo "bench/batch.sh: no photos in $PHOTOS_DIR" >&2; exit 2; }
if [ ! -x "$BUILD/src/cli/velmarin-cli" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD" -j2 --target velmarin-cli >/dev/null
fi
CLI="$(cd "$BUILD" && pwd)/src/cli/velmarin-cli"

WORK=$(mktemp -d /tmp/velmarin-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/in"

copy_camera_photos "$WORK/in"
count=$(find "$WORK/in" -type f | wc -l)

run_velmarin() {  # PERCENT [--jobs N]
  local percent=$1
  shift
  "$CLI" resize "$WORK/in" "$WORK/out" --thumbs "$WORK/thumbs" --percent "$percent" --quality 100 \
    --thumb-size 100 "$@"
}

vips_one() {  # PERCENT PHOTO
  local name
  name=$(basename "$2")
  VIPS_CONCURRENCY=1 vips resize "$2" "$WORK/out/$name[Q=100]" "$(awk -v p="$1" 'BEGIN{print p / 100}')"
  VIPS_CONCURRENCY=1 vips thumbnail "$2" "$WORK/thumbs/${name%.*}.ppm" 100
}

magick_one() {  # PERCENT PHOTO
  local name
  name=$(basename "$2")
  convert-im6.q16 -limit thread 1 "$2" -filter box -resize "$1%" -quality 100 "$WORK/out/$name"
  convert-im6.q16 -limit thread 1 "$2" -thumbnail 100x100 "BMP3:$WORK/thumbs/${name%.*}.bmp"
}

floor_one() {  # PERCENT PHOTO
  local name
  name=$(basename "$2")
  djpeg -outfile /dev/null "$2"
  cjpeg -quality 100 -outfile /dev/null "$WORK/scaled$1/${name%.*}.bmp"
}

two_at_a_time() {  # FUNCTION PERCENT
  find "$WORK/in" -type f -print0 | xargs -0 -n1 -P2 bash -c "$1 $2 \"\$0\""
}
export -f run_velmarin vips_one magick_one floor_one two_at_a_time
export CLI WORK

mb() { awk -v kb="$1" 'BEGIN{printf "%.0f", kb / 1024}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", a / b}'; }

echo "$count photos, quality 100, thumbnails of 100, $(nproc) cores, fastest of $REPEAT runs;" \
     "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for percent in $PERCENTS; do
  # The scaled pictures the encoder floor starts from (not timed).
  mkdir -p "$WORK/scaled$percent"
  for photo in "$WORK/in"/*; do
    name=$(basename "$photo")
    "$CLI" convert "$photo" "$WORK/scaled$percent/${name%.*}.bmp" --scale "$percent" >/dev/null
  done

  read -r one_s one_cpu one_kb < <(measure bash -c "run_velmarin $percent --jobs 1")
  read -r all_s all_cpu all_kb < <(measure bash -c "run_velmarin $percent")
  read -r vips_s vips_cpu vips_kb < <(measure bash -c "two_at_a_time vips_one $percent")
  read -r im_s im_cpu im_kb < <(measure bash -c "two_at_a_time magick_one $percent")
  read -r fl_s fl_cpu fl_kb < <(measure bash -c "two_at_a_time floor_one $percent")

  echo
  echo "$percent %:"
  echo
  echo "| run | wall s | processor s | peak memory (MB) | wall time / velmarin's default |"
  echo "|---|---|---|---|---|"
  echo "| velmarin-cli resize --jobs 1 | $one_s | $one_cpu | $(mb "$one_kb") | $(ratio "$one_s" "$all_s") |"
  echo "| velmarin-cli resize (default jobs) | $all_s | $all_cpu | $(mb "$all_kb") | 1.00 |"
  echo "| libvips, 2 files at a time | $vips_s | $vips_cpu | $(mb "$vips_kb") | $(ratio "$vips_s" "$all_s") |"
  echo "| ImageMagick, 2 files at a time | $im_s | $im_cpu | $(mb "$im_kb") | $(ratio "$im_s" "$all_s") |"
  echo "| codec floor, 2 files at a time | $fl_s | $fl_cpu | $(mb "$fl_kb") | $(ratio "$fl_s" "$all_s") |"
  echo
  echo "default / --jobs 1 speed: $(ratio "$one_s" "$all_s")x (goal >= 1.8); libvips / default: $(ratio "$vips_s" "$all_s")x" \
       "(goal >= 3); default's memory / --jobs 1's: $(ratio "$all_kb" "$one_kb")x (goal <= 2.3)"
done
echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
