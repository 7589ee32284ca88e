#!/usr/bin/env bash
# Phone and web formats: what a batch of them costs against libvips and ImageMagick on
# the same cores, and what one worker holds in memory. Three measurements, each of
# whose ratios come from one run of this script:
#
# (a) HEIC phone photos (the eleven 1440 x 960 Nokia samples and the pug, xiaomi and
#     arrow phone photos) to JPEG copies at 50 %, quality 100, with thumbnails of at
#     most 100 x 100:
#       velmarin      velmarin-cli resize --all-formats, its default workers (one per core)
#       libvips       vips resize (heifload, resize, jpegsave Q=100) and vips thumbnail
#                     (to PPM: vips writes no BMP), two files at a time, VIPS_CONCURRENCY=1
#       ImageMagick   -filter box -resize and -thumbnail into BMP3, two files at a time,
#                     -limit thread 1
#     Goal: velmarin at least as fast as libvips.
# (b) The camera photos to AVIF and to WebP copies at 50 % at the batch's defaults
#     (quality 100; AVIF 8-bit 4:2:0 at AV1 speed 9; WebP lossy at effort 4), against
#     libvips writing the same (heifsave compression=av1 Q=100 effort=0, which libheif
#     gives the AV1 encoder as speed 9, subsample-mode=on bitdepth=8; webpsave Q=100
#     effort=4), both two photos at a time. Then each photo alone on one worker against
#     libvips on that photo alone. Goal: per photo no slower than libvips.
# (c) Peak memory of one worker: each photo of (a) and (b) alone with --jobs 1, its
#     peak resident size less that of the same command on an empty folder, against
#     the decoded picture (width x height x 4 bytes); then each whole set on one worker
#     against its largest picture, which adds what the worker keeps from one photo to
#     the next. Goal: below 3 times.
#
# Batch runs are repeated REPEAT times (default 3) and the fastest wall time counts,
# shown with the processor time (user + system, all processes) of that run; their peak
# memory is the largest total resident size of all the run's processes at once, sampled
# every 100 ms in one more run (two files at a time count twice). Single-photo runs are
# repeated as often, the fastest counting with its processor time, their peak read from
# /usr/bin/time. Other work on a shared machine slows every run (the load average is
# printed before and after); processor times move less with it than wall times do.
#
# Usage: bench/phone_batch.sh [BUILD_DIR]   (default build; velmarin-cli must be built)
# Photos: $VELMARIN_TESTDATA/heif and /photos (default ../shared/testdata), without the
# truncated camera photo.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/common.sh
source bench/common.sh

BUILD=${1:-build}
REPEAT=${REPEAT:-3}
HEIF_DIR="$TESTDATA/heif"
# The AV1 speed and WebP effort velmarin writes at (CAvifCodec::kDefaultSpeed,
# kWebpDefaultMethod), and libvips's efforts that give the same.
AVIF_SPEED=9
WEBP_EFFORT=4
VIPS_AVIF="Q=100,compression=av1,effort=$((9 - AVIF_SPEED)),subsample-mode=on,bitdepth=8"
VIPS_WEBP="Q=100,effort=$WEBP_EFFORT"

for tool in vips convert-im6.q16 xargs ps setsid /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench/phone_batch.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done
if [ ! -d "$HEIF_DIR" ] || [ ! -d "$PHOTOS_DIR" ]; then
  echo "bench/phone_batch.sh: no samples in $TESTDATA" >&2
  exit 2
fi
[ -x "$BUILD/src/cli/velmarin-cli" ] || { echo "bench/phone_batch.sh: build velmarin-cli in $BUILD first" >&2; exit 2; }
CLI="$(cd "$BUILD" && pwd)/src/cli/velmarin-cli"
if ! grep -q "kDefaultSpeed = $AVIF_SPEED;" src/codecs/avif_codec.h ||
   ! grep -q "kWebpDefaultMethod = $WEBP_EFFORT;" src/codecs/webp_codec.h; then
  echo "bench/phone_batch.sh: the codecs' default speed or effort changed: update AVIF_SPEED and WEBP_EFFORT" >&2
  exit 2
fi

WORK=$(mktemp -d /tmp/velmarin-phone-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/heic" "$WORK/camera" "$WORK/empty"
cp "$HEIF_DIR"/nokia-*_1440x960.heic "$HEIF_DIR"/pug.heic "$HEIF_DIR"/xiaomi.heic "$HEIF_DIR"/arrow.heic "$WORK/heic/"
copy_camera_photos "$WORK/camera"
heic_count=$(find "$WORK/heic" -type f | wc -l)
camera_count=$(find "$WORK/camera" -type f | wc -l)

# One command alone, REPEAT times: its least wall time (s), the processor time of that
# run (s), and its largest peak resident size (KiB; of its largest process), from
# /usr/bin/time.
single() {
  local best="" best_cpu="" peak=0 wall cpu kb
  for ((r = 0; r < REPEAT; r++)); do
    rm -rf "$WORK/out" "$WORK/thumbs"
    mkdir -p "$WORK/out" "$WORK/thumbs"
    /usr/bin/time -f "%e %U %S %M" -o "$WORK/single.txt" "$@" >/dev/null 2>&1 ||
      { echo "bench/phone_batch.sh: run failed: $*" >&2; exit 1; }
    read -r wall cpu kb < <(awk '{printf "%s %.2f %s\n", $1, $2 + $3, $4}' "$WORK/single.txt")
    if [ -z "$best" ] || awk -v a="$wall" -v b="$best" 'BEGIN{exit !(a < b)}'; then
      best=$wall
      best_cpu=$cpu
    fi
    ((kb > peak)) && peak=$kb
  done
  echo "$best $best_cpu $peak"
}

velmarin() {  # FOLDER [OPTIONS...]
  local folder=$1
  shift
  "$CLI" resize "$folder" "$WORK/out" --percent 50 --quality 100 -q "$@"
}

vips_heic_one() {  # PHOTO
  local name
  name=$(basename "$1" .heic)
  VIPS_CONCURRENCY=1 vips resize "$1" "$WORK/out/$name.jpg[Q=100]" 0.5
  VIPS_CONCURRENCY=1 vips thumbnail "$1" "$WORK/thumbs/$name.ppm" 100
}

magick_heic_one() {  # PHOTO
  local name
  name=$(basename "$1" .heic)
  convert-im6.q16 -limit thread 1 "$1" -filter box -resize 50% -quality 100 "$WORK/out/$name.jpg"
  convert-im6.q16 -limit thread 1 "$1" -thumbnail 100x100 "BMP3:$WORK/thumbs/$name.bmp"
}

vips_copy_one() {  # FORMAT OPTIONS PHOTO
  local name
  name=$(basename "$3")
  VIPS_CONCURRENCY=1 vips resize "$3" "$WORK/out/${name%.*}.$1[$2]" 0.5
}

two_at_a_time() {  # FOLDER FUNCTION [ARGUMENTS...]: FUNCTION ARGUMENTS... PHOTO for each photo
  local folder=$1
  shift
  find "$folder" -type f -print0 | xargs -0 -n1 -P2 bash -c "$* \"\$0\""
}
export -f velmarin vips_heic_one magick_heic_one vips_copy_one two_at_a_time
export CLI WORK

mb() { awk -v kb="$1" 'BEGIN{printf "%.0f", kb / 1024}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", a / b}'; }
per() { awk -v a="$1" -v n="$2" 'BEGIN{printf "%.3f", a / n}'; }

echo "$(nproc) cores; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

# ---- (a) ----
read -r v_s v_cpu v_kb < <(measure bash -c "velmarin $WORK/heic --all-formats --thumbs $WORK/thumbs")
read -r l_s l_cpu l_kb < <(measure bash -c "two_at_a_time $WORK/heic vips_heic_one")
read -r m_s m_cpu m_kb < <(measure bash -c "two_at_a_time $WORK/heic magick_heic_one")
echo
echo "(a) $heic_count HEIC phone photos to JPEG at 50 %, quality 100, thumbnails of 100, fastest of $REPEAT runs:"
echo
echo "| run | wall s | processor s | peak memory (MB) | wall time / velmarin's |"
echo "|---|---|---|---|---|"
echo "| velmarin-cli resize --all-formats (default jobs) | $v_s | $v_cpu | $(mb "$v_kb") | 1.00 |"
echo "| libvips, 2 files at a time | $l_s | $l_cpu | $(mb "$l_kb") | $(ratio "$l_s" "$v_s") |"
echo "| ImageMagick, 2 files at a time | $m_s | $m_cpu | $(mb "$m_kb") | $(ratio "$m_s" "$v_s") |"
echo
echo "libvips / velmarin: $(ratio "$l_s" "$v_s")x (goal >= 1)"

# ---- (b) ----
echo
echo "(b) $camera_count camera photos at 50 %, quality 100, two at a time, fastest of $REPEAT runs:"
echo
echo "| copies | velmarin wall s | processor s | libvips wall s | processor s | s a photo, velmarin | s a photo, libvips | libvips / velmarin |"
echo "|---|---|---|---|---|---|---|---|"
for format in avif webp; do
  if [ "$format" = avif ]; then options=$VIPS_AVIF; else options=$VIPS_WEBP; fi
  read -r v_s v_cpu _ < <(measure bash -c "velmarin $WORK/camera --format $format")
  read -r l_s l_cpu _ < <(measure bash -c "two_at_a_time $WORK/camera vips_copy_one $format $options")
  echo "| $format | $v_s | $v_cpu | $l_s | $l_cpu | $(per "$v_s" "$camera_count") | $(per "$l_s" "$camera_count") |" \
       "$(ratio "$l_s" "$v_s") |"
done

# ---- single photos: (b) photo by photo and (c) ----
read -r _ _ base_kb < <(single "$CLI" resize "$WORK/empty" "$WORK/out" --all-formats -q)
echo
echo "Each photo alone on one worker (velmarin --jobs 1, libvips VIPS_CONCURRENCY=1), fastest of $REPEAT runs;" \
     "worker memory = peak less the $(mb "$base_kb") MB of the same command on an empty folder:"
echo
echo "| photo | copy | picture (MB) | velmarin s | libvips s | libvips / velmarin | processor s, velmarin | libvips | libvips / velmarin | worker peak (MB) | worker / picture |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
rows="$WORK/rows.txt"
: >"$rows"
declare -A largest_kb=([jpg]=0 [avif]=0 [webp]=0)
velmarin_options() {  # FORMAT: what makes velmarin write it (jpg: the HEIC photos' JPEG copies)
  if [ "$1" = jpg ]; then echo "--all-formats"; else echo "--format $1"; fi
}
one_photo() {  # FOLDER PHOTO FORMAT (jpg: a HEIC photo's JPEG copy)
  local folder=$1 photo=$2 format=$3 name size picture_kb ours options v_s v_cpu v_kb l_s l_cpu
  name=$(basename "$photo")
  rm -rf "$WORK/single-in"
  mkdir -p "$WORK/single-in"
  cp "$folder/$name" "$WORK/single-in/"
  # The picture's size is the first "W x H" field of info's line.
  size=$("$CLI" info "$WORK/single-in/$name" | grep -oE ', [0-9]+ x [0-9]+, ' | head -n1)
  picture_kb=$(echo "$size" | awk '{printf "%.0f", $2 * $4 * 4 / 1024}')
  ((picture_kb > largest_kb[$format])) && largest_kb[$format]=$picture_kb
  ours=$(velmarin_options "$format")
  case "$format" in
    jpg) options="Q=100" ;;
    avif) options=$VIPS_AVIF ;;
    webp) options=$VIPS_WEBP ;;
  esac
  read -r v_s v_cpu v_kb < <(single bash -c "velmarin $WORK/single-in $ours --jobs 1")
  read -r l_s l_cpu _ < <(single bash -c "vips_copy_one $format $options $WORK/single-in/$name")
  local worker_kb=$((v_kb - base_kb))
  local speed cpu_speed memory
  speed=$(ratio "$l_s" "$v_s")
  cpu_speed=$(ratio "$l_cpu" "$v_cpu")
  memory=$(ratio "$worker_kb" "$picture_kb")
  echo "$format $speed $memory $name $cpu_speed" >>"$rows"
  echo "| $name | $format | $(mb "$picture_kb") | $v_s | $l_s | $speed | $v_cpu | $l_cpu | $cpu_speed |" \
       "$(mb "$worker_kb") | $memory |"
}
for photo in "$WORK/heic"/*; do one_photo "$WORK/heic" "$photo" jpg; done
for format in avif webp; do
  for photo in "$WORK/camera"/*; do one_photo "$WORK/camera" "$photo" "$format"; done
done

echo
echo "Each set on one worker (--jobs 1, once), its peak less the empty folder's, against the set's largest picture:"
echo
echo "| copies | photos | largest picture (MB) | worker peak (MB) | worker / largest picture |"
echo "|---|---|---|---|---|"
for format in jpg avif webp; do
  if [ "$format" = jpg ]; then folder=$WORK/heic count=$heic_count; else folder=$WORK/camera count=$camera_count; fi
  read -r _ _ set_kb < <(REPEAT=1 single bash -c "velmarin $folder $(velmarin_options "$format") --jobs 1")
  echo "| $format | $count | $(mb "${largest_kb[$format]}") | $(mb $((set_kb - base_kb))) |" \
       "$(ratio $((set_kb - base_kb)) "${largest_kb[$format]}") |"
done

echo
for format in jpg avif webp; do
  awk -v f="$format" '$1 == f {
        n++
        if (n == 1 || $2 < slow) { slow = $2; slow_name = $4 }
        if (n == 1 || $5 < slow_cpu) { slow_cpu = $5; slow_cpu_name = $4 }
        if (n == 1 || $3 > big) { big = $3; big_name = $4 } }
      END { printf "%s copies: slowest photo against libvips %.2fx in wall time (%s), %.2fx in processor time (%s)%s;",
                   f, slow, slow_name, slow_cpu, slow_cpu_name, f == "jpg" ? "" : " (goal >= 1)"
            printf " largest worker memory of one photo %.2fx its picture (%s; goal < 3)\n", big, big_name }' "$rows"
done
echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
