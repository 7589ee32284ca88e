#!/usr/bin/env bash
# What several sizes from one decode cost: the camera photos through
# `resize --sizes 2048,1024,400` against the largest size alone (--long-edge 2048) and
# against three separate runs (2048, 1024, 400), with one worker and with two, thumbnails
# on in every run. Goals: --sizes within 1.5 times the largest size alone, and within half
# of the three separate runs. Each is run REPEAT times (default 3); the fastest counts.
#
# Usage: bench/sizes.sh [BUILD_DIR]   (default build; velmarin-cli must be built)
# Photos: $VELMARIN_TESTDATA/photos (default ../shared/testdata/photos), without the truncated one.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/common.sh
source bench/common.sh

BUILD=${1:-build}
CLI="$(cd "$BUILD" && pwd)/src/cli/velmarin-cli"
REPEAT=${REPEAT:-3}

[ -x "$CLI" ] || { echo "bench/sizes.sh: build velmarin-cli in $BUILD first" >&2; exit 2; }
[ -d "$PHOTOS_DIR" ] || { echo "bench/sizes.sh: no photos in $PHOTOS_DIR" >&2; exit 2; }

WORK=$(mktemp -d /tmp/velmarin-sizes.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/in"
copy_camera_photos "$WORK/in"
photos=$(find "$WORK/in" -type f | wc -l)
export CLI WORK

# The three ways, each as one command for `measure` (which clears $WORK/out and $WORK/thumbs).
sizes_run() { "$CLI" resize "$WORK/in" "$WORK/out" --thumbs "$WORK/thumbs" -q --jobs "$1" --sizes 2048,1024,400; }
largest_run() { "$CLI" resize "$WORK/in" "$WORK/out" --thumbs "$WORK/thumbs" -q --jobs "$1" --long-edge 2048; }
separate_runs() {
  local edge
  for edge in 2048 1024 400; do
    "$CLI" resize "$WORK/in" "$WORK/out/$edge" --thumbs "$WORK/thumbs/$edge" -q --jobs "$1" --long-edge "$edge"
  done
}
export -f sizes_run largest_run separate_runs

ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", a / b}'; }

echo "$photos camera photos, thumbnails on, fastest of $REPEAT runs, $(nproc) cores"
echo
echo "| workers | --sizes 2048,1024,400 s | --long-edge 2048 s | three runs s | ÷ largest (goal ≤ 1.5) | ÷ three runs (goal ≤ 0.5) |"
echo "|---|---|---|---|---|---|"
for jobs in 1 2; do
  read -r sizes_s _ _ < <(measure bash -c "sizes_run $jobs")
  read -r largest_s _ _ < <(measure bash -c "largest_run $jobs")
  read -r separate_s _ _ < <(measure bash -c "separate_runs $jobs")
  echo "| $jobs | $sizes_s | $largest_s | $separate_s | $(ratio "$sizes_s" "$largest_s") | $(ratio "$sizes_s" "$separate_s") |"
done
