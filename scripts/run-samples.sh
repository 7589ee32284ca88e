#!/usr/bin/env bash
# Installs what is missing, builds velmarin-cli, draws the sample photos into samples/
# and resizes them to 50 % into ./out, with 100-pixel thumbnails in ./out/thumbs.
# Prints the batch's summary line; the exit status is the command line's.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target velmarin-cli >/dev/null

# Debian's Python has Pillow; a Python of another origin first on PATH may not.
PYTHON=/usr/bin/python3
[ -x "$PYTHON" ] || PYTHON=python3
"$PYTHON" scripts/make-samples samples >/dev/null

build/src/cli/velmarin-cli resize samples out --thumbs out/thumbs --percent 50 --quality 90 --thumb-size 100
