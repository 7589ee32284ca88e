#!/usr/bin/env bash
# What --max-bytes costs in encodes: the camera photos to web copies (long edge 2048,
# JPEG) under several limits, searched down from quality 90 (a web copy's usual ceiling)
# and from the batch's default of 100, and for each the encodes a fitted copy took on
# average (the first, at the ceiling, included), from the batch's JSON totals, with the
# wall time beside the same batch without a limit.
#
# Usage: bench/max_bytes.sh [BUILD_DIR]   (default build; velmarin-cli must be built)
# Photos: $VELMARIN_TESTDATA/photos (default ../shared/testdata/photos), without the truncated one.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/common.sh
source bench/common.sh

BUILD=${1:-build}
CLI="$(cd "$BUILD" && pwd)/src/cli/velmarin-cli"
LIMITS=${LIMITS:-"2M 1M 500K 300K 150K 60K"}

[ -x "$CLI" ] || { echo "bench/max_bytes.sh: build velmarin-cli in $BUILD first" >&2; exit 2; }
[ -d "$PHOTOS_DIR" ] || { echo "bench/max_bytes.sh: no photos in $PHOTOS_DIR" >&2; exit 2; }

WORK=$(mktemp -d /tmp/velmarin-max-bytes.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/in"
copy_camera_photos "$WORK/in"
photos=$(find "$WORK/in" -type f | wc -l)

# One batch: its wall time in seconds, then its JSON report in $WORK/report.json.
# QUALITY is the ceiling.
run() {
  rm -rf "$WORK/out"
  local start end
  start=$(date +%s.%N)
  "$CLI" resize "$WORK/in" "$WORK/out" --long-edge 2048 --no-enlarge --format jpg --quality "$QUALITY" -q \
    --json "$WORK/report.json" "$@"
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN{printf "%.2f", b - a}'
}

for QUALITY in 90 100; do
echo "$photos camera photos to JPEG copies of at most 2048 pixels, quality up to $QUALITY"
base=$(run)
echo
echo "| limit | encodes per photo | largest copy (bytes) | copies over the limit | wall s (no limit: $base) |"
echo "|---|---|---|---|---|"
for limit in $LIMITS; do
  wall=$(run --max-bytes "$limit" --max-bytes-shrink)
  bytes=$(/usr/bin/python3 -c "
import sys
n = sys.argv[1]
print(int(n[:-1]) * 1024 if n.endswith('K') else int(n[:-1]) * 1048576 if n.endswith('M') else int(n))" "$limit")
  largest=$(find "$WORK/out" -type f -printf '%s\n' | sort -n | tail -1)
  over=$(find "$WORK/out" -type f -size +"${bytes}"c | wc -l)
  per=$(/usr/bin/python3 -c "
import json, sys
t = json.load(open(sys.argv[1]))['totals']['max_bytes']
print('%.2f' % t['encodes_per_photo'])" "$WORK/report.json")
  echo "| $limit | $per | $largest | $over | $wall |"
done
echo
done
