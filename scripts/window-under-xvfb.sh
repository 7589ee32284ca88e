#!/usr/bin/env bash
# Runs the real window on a virtual X display with a batch over a folder of photos and
# takes screenshots of the whole display: idle.png (filled in), running.png (a moment
# after Enter started the batch, with Cancel beside the start button) and finished.png
# (the finish question with the counts). Settings come from a temporary store, never
# the user's own. Needs xvfb, xauth, xdotool and ImageMagick's import
# (scripts/install-deps.sh installs them).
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
mkdir -p "$work/config/Quernfold"
cat >"$work/config/Quernfold/Velmarin.conf" <<CONF
[General]
inputdirectory=$photos
outputdirectory=$work/out
thumbdirectory=$work/thumbs
percent=50
thumbsize=100
quality=90
fast=false
keepmetadata=true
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
sleep 1.5
import -window root "$shots/running.png"
for _ in \$(seq 120); do
  xdotool search --onlyvisible --name '^Velmarin\$' >/dev/null 2>&1 && break
  sleep 0.5
done
sleep 1
import -window root "$shots/finished.png"
xdotool key n
sleep 0.5
kill \$pid 2>/dev/null || true
SESSION
xvfb-run -a -s "-screen 0 900x500x24" bash "$work/session.sh"
echo "wrote $shots/idle.png, running.png and finished.png ($(ls "$work/out" | wc -l) copies written)"
