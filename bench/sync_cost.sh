#!/usr/bin/env bash
# What flushing to the disk costs a batch: the camera photos resized at 50 % with
# thumbnails, as a user runs it (every file flushed before its rename, the folders at
# the end), against the same batch with VELMARIN_NO_FSYNC=1 (nothing flushed; a switch
# for this measurement only). farm-bench runs the two in turn and prints each one's
# times and the ratio pair by pair; the goal is a median ratio under 1.05.
#
# Usage: bench/sync_cost.sh [BUILD_DIR]   (default build)
# Photos: $VELMARIN_TESTDATA/photos (default ../shared/testdata/photos), without the truncated one.
# The folders are on the file system of $TMPDIR (default /tmp): flushing costs what
# that disk makes it cost, so run it where real batches write.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${1:-build}
RUNS=${RUNS:-7}
TESTDATA=${VELMARIN_TESTDATA:-$(cd .. && pwd)/shared/testdata}
PHOTOS_DIR="$TESTDATA/photos"
TRUNCATED="Panasonic_Lumix_DMC-LX7.jpg"
command -v farm-bench >/dev/null || { echo "bench/sync_cost.sh: farm-bench is missing" >&2; exit 2; }
[ -d "$PHOTOS_DIR" ] || { echo "bench/sync_cost.sh: no photos in $PHOTOS_DIR" >&2; exit 2; }
[ -x "$BUILD/src/cli/velmarin-cli" ] || cmake --build "$BUILD" --target velmarin-cli >/dev/null
CLI="$(cd "$BUILD" && pwd)/src/cli/velmarin-cli"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/velmarin-sync.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/in"
for photo in "$PHOTOS_DIR"/*; do
  name=$(basename "$photo")
  case "$name" in *.jpg|*.JPG) ;; *) continue ;; esac
  [ "$name" = "$TRUNCATED" ] && continue
  cp "$photo" "$WORK/in/"
done

# Each run writes into fresh folders, so no run replaces the files of the one before.
run() { echo "rm -rf $WORK/out $WORK/thumbs && exec $CLI resize $WORK/in $WORK/out --thumbs $WORK/thumbs --percent 50 -q"; }
echo "$(ls "$WORK/in" | wc -l) photos; flushed (A) against VELMARIN_NO_FSYNC=1 (B)"
farm-bench -n "$RUNS" --timeout 600 --vs "env VELMARIN_NO_FSYNC=1 sh -c '$(run)'" -- sh -c "$(run)"
