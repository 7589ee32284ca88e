# What the benchmark scripts share; sourced by them, never run alone, after they cd to the
# project: TESTDATA, PHOTOS_DIR and TRUNCATED below, and these functions.
#
# copy_camera_photos DEST: copies the whole camera photos of $PHOTOS_DIR (the JPEGs, but
#   not $TRUNCATED, whose data is cut short) into DEST.
# measure COMMAND...: runs the command REPEAT times in fresh $WORK/out and $WORK/thumbs
#   folders; prints the least wall time (s) and the processor time of that run (s), then
#   the largest peak of the summed resident sizes of its processes (KiB) from one more
#   run sampled every 100 ms. The timed runs go unsampled: on two cores the sampler's
#   own processes would take time from a run that uses both.

# The test data every script reads (VELMARIN_TESTDATA, else ../shared/testdata beside the
# project; the scripts cd to the project first), its camera photos, and the one of them
# whose data is cut short.
TESTDATA=${VELMARIN_TESTDATA:-$(cd .. && pwd)/shared/testdata}
PHOTOS_DIR="$TESTDATA/photos"
# shellcheck disable=SC2034  # read by copy_camera_photos and the scripts
TRUNCATED="Panasonic_Lumix_DMC-LX7.jpg"

copy_camera_photos() {
  local dest=$1 photo name
  mkdir -p "$dest"
  for photo in "$PHOTOS_DIR"/*; do
    name=$(basename "$photo")
    case "$name" in *.jpg|*.JPG) ;; *) continue ;; esac
    [ "$name" = "$TRUNCATED" ] && continue
    cp "$photo" "$dest/"
  done
}

measure() {
  local best_wall="" best_cpu="" peak=0 r
  for ((r = 0; r <= REPEAT; r++)); do
    rm -rf "$WORK/out" "$WORK/thumbs"
    mkdir -p "$WORK/out" "$WORK/thumbs"
    local start end kb pid
    start=$(date +%s.%N)
    setsid /usr/bin/time -f "%U %S" -o "$WORK/cpu.txt" "$@" >/dev/null 2>&1 &
    pid=$!
    if ((r == REPEAT)); then
      while kill -0 "$pid" 2>/dev/null; do
        kb=$({ ps -o rss= -s "$pid" 2>/dev/null || true; } | awk '{s += $1} END {print s + 0}')
        [ "$kb" -gt "$peak" ] && peak=$kb
        sleep 0.1
      done
    fi
    wait "$pid" || { echo "$(basename "$0"): run failed: $*" >&2; exit 1; }
    end=$(date +%s.%N)
    ((r == REPEAT)) && continue
    local wall cpu
    wall=$(awk -v a="$start" -v b="$end" 'BEGIN{printf "%.2f", b - a}')
    cpu=$(awk '{printf "%.2f", $1 + $2}' "$WORK/cpu.txt")
    if [ -z "$best_wall" ] || awk -v a="$wall" -v b="$best_wall" 'BEGIN{exit !(a < b)}'; then
      best_wall=$wall
      best_cpu=$cpu
    fi
  done
  echo "$best_wall $best_cpu $peak"
}
