#!/usr/bin/env bash
# Times one batch of camera photos three ways on one core and prints a Markdown table:
#   velmarin    velmarin-cli resize at 50 %, quality 100, thumbnails of 100
#   ImageMagick the same work: -filter box -resize 50% -quality 100, and -thumbnail 100x100 into BMP3
#   floor       the codec floor: djpeg of every photo plus cjpeg -quality 100 of every half-size picture
# Each is run REPEAT times (default 3) and the fastest run counts. The time compared is
# the processor time (user + system) of the run and its children, which another load
# on a shared machine disturbs far less than the wall time (shown beside it). Peak
# memory is the largest resident size of any one process of the run, beside the
# largest photo's decoded size (w x h x 3).
#
# Usage: bench/batch.sh [BUILD_DIR]   (default build-bench; built when velmarin-cli is missing)
# Photos: $VELMARIN_TESTDATA/photos (default ../shared/testdata/photos), without the truncated one.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${1:-build-bench}
REPEAT=${REPEAT:-3}
CORE=${CORE:-0}
TESTDATA=${VELMARIN_TESTDATA:-$(cd .. && pwd)/shared/testdata}
PHOTOS_DIR="$TESTDATA/photos"
TRUNCATED="Panasonic_Lumix_DMC-LX7.jpg"

for tool in convert-im6.q16 djpeg cjpeg taskset /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench/batch.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done
[ -d "$PHOTOS_DIR" ] || { echo "bench/batch.sh: no photos in $PHOTOS_DIR" >&2; exit 2; }
if [ ! -x "$BUILD/src/cli/velmarin-cli" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD" --target velmarin-cli >/dev/null
fi
CLI="$(cd "$BUILD" && pwd)/src/cli/velmarin-cli"

WORK=$(mktemp -d /tmp/velmarin-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/in" "$WORK/half"
count=0
for photo in "$PHOTOS_DIR"/*; do
  name=$(basename "$photo")
  case "$name" in *.jpg|*.JPG) ;; *) continue ;; esac
  [ "$name" = "$TRUNCATED" ] && continue
  cp "$photo" "$WORK/in/"
  count=$((count + 1))
done

# Half-size pictures for the encoder floor, and the largest decoded size (not timed).
largest=0
for photo in "$WORK/in"/*; do
  name=$(basename "$photo")
  "$CLI" convert "$photo" "$WORK/half/${name%.*}.bmp" --scale 50 >/dev/null
  read -r w h < <("$CLI" info "$photo" | sed -E 's/.*: jpg, ([0-9]+) x ([0-9]+),.*/\1 \2/')
  bytes=$((w * h * 3))
  [ "$bytes" -gt "$largest" ] && largest=$bytes
done

# Runs "$@" on one core REPEAT times; prints the least processor time, the wall time of
# that run and the largest peak resident size (KiB) seen.
measure() {
  local best_cpu="" best_wall="" best_kb=""
  for ((r = 0; r < REPEAT; r++)); do
    rm -rf "$WORK/out" "$WORK/thumbs"
    /usr/bin/time -f "%e %U %S %M" -o "$WORK/time.txt" taskset -c "$CORE" "$@" >/dev/null 2>&1
    read -r wall user sys kb <"$WORK/time.txt"
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN{printf "%.2f", u + s}')
    if [ -z "$best_cpu" ] || awk -v a="$cpu" -v b="$best_cpu" 'BEGIN{exit !(a < b)}'; then
      best_cpu=$cpu
      best_wall=$wall
    fi
    if [ -z "$best_kb" ] || [ "$kb" -gt "$best_kb" ]; then best_kb=$kb; fi
  done
  echo "$best_cpu $best_wall $best_kb"
}

run_velmarin() {
  "$CLI" resize "$WORK/in" "$WORK/out" --thumbs "$WORK/thumbs" --percent 50 --quality 100 --thumb-size 100
}

run_imagemagick() {
  mkdir -p "$WORK/out" "$WORK/thumbs"
  for photo in "$WORK/in"/*; do
    name=$(basename "$photo")
    convert-im6.q16 -limit thread 1 "$photo" -filter box -resize 50% -quality 100 "$WORK/out/$name"
    convert-im6.q16 -limit thread 1 "$photo" -thumbnail 100x100 "BMP3:$WORK/thumbs/${name%%.*}.bmp"
  done
}

run_floor() {
  for photo in "$WORK/in"/*; do djpeg -outfile /dev/null "$photo"; done
  for half in "$WORK/half"/*.bmp; do cjpeg -quality 100 -outfile /dev/null "$half"; done
}
export -f run_velmarin run_imagemagick run_floor
export CLI WORK

read -r v_s v_wall v_kb < <(measure bash -c run_velmarin)
read -r im_s im_wall im_kb < <(measure bash -c run_imagemagick)
read -r fl_s fl_wall fl_kb < <(measure bash -c run_floor)

mb() { awk -v kb="$1" 'BEGIN{printf "%.0f", kb / 1024}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", a / b}'; }
largest_mb=$(awk -v b="$largest" 'BEGIN{printf "%.0f", b / 1048576}')

echo "$count photos, 50 %, quality 100, thumbnails 100, one core, fastest of $REPEAT runs"
echo
echo "| run | processor s | wall s | peak memory (MB) | time / velmarin's |"
echo "|---|---|---|---|---|"
echo "| velmarin-cli resize | $v_s | $v_wall | $(mb "$v_kb") | 1.00 |"
echo "| ImageMagick (box resize + thumbnail) | $im_s | $im_wall | $(mb "$im_kb") | $(ratio "$im_s" "$v_s") |"
echo "| codec floor (djpeg + cjpeg -quality 100) | $fl_s | $fl_wall | $(mb "$fl_kb") | $(ratio "$fl_s" "$v_s") |"
echo
echo "ImageMagick / velmarin: $(ratio "$im_s" "$v_s")x (goal >= 4); velmarin / floor: $(ratio "$v_s" "$fl_s")x (goal <= 1.3);" \
     "peak memory / largest decoded photo ($largest_mb MB): $(ratio "$(mb "$v_kb")" "$largest_mb")x (goal <= 2)"
