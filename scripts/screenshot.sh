#!/usr/bin/env bash
# Renders the main window and the About box under Qt's offscreen platform into
# docs/main-window.png (a batch under way), docs/main-window-options.png ("More options"
# open) and docs/about-box.png (or the folder given as $1).
# Builds velmarin-screenshot first when the build folder lacks it.
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-docs}"
mkdir -p "$out"
if [ ! -x build/src/app/velmarin-screenshot ]; then
  cmake -S . -B build -G Ninja >/dev/null
  cmake --build build --target velmarin-screenshot
fi
QT_QPA_PLATFORM=offscreen build/src/app/velmarin-screenshot "$out"
echo "wrote $out/main-window.png, $out/main-window-options.png and $out/about-box.png"
