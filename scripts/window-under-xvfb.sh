#!/usr/bin/env bash
# Runs the real window on a virtual X display with a batch over a copy of a folder's
# photos, with a file beside them that only looks like a photo, and takes screenshots of
# the whole display: idle.png (filled in, "More options" closed), running.png (a moment
# after Enter started the batch: Cancel beside the start button, the photo and the time
# left over the bar), finished.png (the finish question with the counts, the warning
# icon and the failed file in the box of details) and options.png (the window again
# with "More options" open). Settings come from a temporary store, never the user's
# own. Needs xvfb, xauth, xdotool and ImageMagick's import (scripts/install-deps.sh
# installs them).
#   scripts/window-under-xvfb.sh PHOTO_FOLDER [SHOT_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
photos="$(realpath "${1:?usage: $0 PHOTO_FOLDER [SHOT_FOLDER]}")"
shots="$(realpath -m "${2:-window-shots}")"
mkdir -p "$shots"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
if [ ! -x build/src/app/velmarin ]; then
  cmake -S . -B build -G Ninja >/dev/null
  cmake --build build --target velmarin
fi
mkdir -p "$work/config/Quernfold" "$work/photos"
# Each photo three times over, so the batch runs long enough to be seen running.
for copy in 1 2 3; do
  for photo in "$photos"/*; do
    [ -f "$photo" ] && cp "$photo" "$work/photos/$copy-$(basename "$photo")"
  done
done
printf 'no JPEG here' >"$work/photos/not-a-photo.jpg"
cat >"$work/config/Quernfold/Velmarin.conf" <<CONF
[General]
inputdirectory=$work/photos
outputdirectory=$work/out
thumbdirectory=$work/thumbs
percent=50
thumbsize=100
quality=90
fast=false
keepmetadata=true
moreoptions=false
CONF
cat >"$work/session.sh" <<SESSION
set -eu
export XDG_CONFIG_HOME="$work/config"
build/src/app/velmarin &
pid=\$!
sleep 3
xdotool windowfocus "\$(xdotool search --onlyvisible --name Velmarin | head -1)" || true
sleep 0.5
import -window root "$shots/idle.png"
xdotool key Return
sleep 1
import -window root "$shots/running.png"
for _ in \$(seq 120); do
  xdotool search --onlyvisible --name '^Velmarin\$' >/dev/null 2>&1 && break
  sleep 0.5
done
sleep 1
import -window root "$shots/finished.png"
xdotool key Escape
sleep 0.5
kill \$pid 2>/dev/null || true
wait \$pid 2>/dev/null || true
sed -i 's/^moreoptions=.*/moreoptions=true/' "$work/config/Quernfold/Velmarin.conf"
build/src/app/velmarin &
pid=\$!
sleep 3
import -window root "$shots/options.png"
kill \$pid 2>/dev/null || true
SESSION
xvfb-run -a -s "-screen 0 900x700x24" bash "$work/session.sh"
echo "wrote $shots/idle.png, running.png, finished.png and options.png ($(ls "$work/out" | wc -l) copies written)"
