#!/usr/bin/env bash
# What flushing to the disk costs a batch: the camera photos resized at 50 % with
# thumbnails, as a user runs it (every file flushed before its rename, the folders at
# the end; A), against the same batch with VELMARIN_NO_FSYNC=1 (nothing flushed, a
# switch for this measurement only; B). The two run in turn, A B A B ..., each timed
# whole by /usr/bin/time, so a drift in the machine's speed touches both alike; the
# ratio A/B is taken pair by pair and its median printed with its spread, beside each
# one's median wall and processor time. The goal is a median ratio under 1.05.
#
# Usage: bench/sync_cost.sh [BUILD_DIR]   (default build)   RUNS=pairs (default 9)
# Photos: $VELMARIN_TESTDATA/photos (default ../shared/testdata/photos), without the truncated one.
# The folders are on the file system of $TMPDIR (default /tmp): flushing costs what
# that disk makes it cost, so run it where real batches write.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/common.sh
source bench/common.sh

BUILD=${1:-build}
RUNS=${RUNS:-9}
for tool in /usr/bin/time bc; do
  command -v "$tool" >/dev/null || { echo "bench/sync_cost.sh: $tool is missing" >&2; exit 2; }
done
[ -d "$PHOTOS_DIR" ] || { echo "bench/sync_cost.sh: no photos in $PHOTOS_DIR" >&2; exit 2; }
[ -x "$BUILD/src/cli/velmarin-cli" ] || cmake --build "$BUILD" --target velmarin-cli >/dev/null
CLI="$(cd "$BUILD" && pwd)/src/cli/velmarin-cli"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/velmarin-sync.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/in"
copy_camera_photos "$WORK/in"

# One timed batch into fresh folders (no run replaces the files of the one before);
# prints its wall and processor seconds.
batch() {
  rm -rf "$WORK/out" "$WORK/thumbs"
  /usr/bin/time -f "%e %U %S" -o "$WORK/time" "$@" "$CLI" resize "$WORK/in" "$WORK/out" --thumbs "$WORK/thumbs" \
    --percent 50 -q
  read -r wall user sys <"$WORK/time"
  echo "$wall $(echo "$user + $sys" | bc)"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

batch env >/dev/null  # a warm-up: the photos and the program in the page cache
: >"$WORK/a" && : >"$WORK/b" && : >"$WORK/ratios" && : >"$WORK/cpu_ratios"
for ((r = 0; r < RUNS; r++)); do
  read -r wall_a cpu_a < <(batch env)
  read -r wall_b cpu_b < <(batch env VELMARIN_NO_FSYNC=1)
  echo "$wall_a $cpu_a" >>"$WORK/a"
  echo "$wall_b $cpu_b" >>"$WORK/b"
  echo "$wall_a / $wall_b" | bc -l >>"$WORK/ratios"
  echo "$cpu_a / $cpu_b" | bc -l >>"$WORK/cpu_ratios"
done
echo "$(ls "$WORK/in" | wc -l) photos at 50 % with thumbnails, $RUNS pairs; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf 'flushed (A):    wall %s s, processor %s s (medians)\n' "$(cut -d' ' -f1 "$WORK/a" | median)" \
  "$(cut -d' ' -f2 "$WORK/a" | median)"
printf 'unflushed (B):  wall %s s, processor %s s (medians)\n' "$(cut -d' ' -f1 "$WORK/b" | median)" \
  "$(cut -d' ' -f2 "$WORK/b" | median)"
printf 'A/B wall:       median %.3f (%.3f to %.3f)\n' "$(median <"$WORK/ratios")" "$(sort -n "$WORK/ratios" | head -1)" \
  "$(sort -n "$WORK/ratios" | tail -1)"
printf 'A/B processor:  median %.3f\n' "$(median <"$WORK/cpu_ratios")"
