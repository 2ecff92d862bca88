#!/usr/bin/env bash
# Drives the real program (WebKitGTK) under Xvfb and takes screenshots: the shelf, the file
# chooser import of a book, the reader, and the reader after a margin click and a key press.
#   xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash web/tools/host-shots.sh build/app/parchway book.epub out/
# Needs xdotool and ImageMagick's import. Uses a throw-away home, so nothing of the user's is touched.
set -euo pipefail
program=$(realpath "$1")
book=$(realpath "$2")
out=$(realpath -m "${3:-/tmp/parchway-host-shots}")
mkdir -p "$out"
home=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
HOME="$home" PARCHWAY_PAGE_URL="" "$program" >"$out/program.log" 2>&1 &
pid=$!
sleep 6
shot() { import -window root "$out/$1.png"; }
# The window opens at 1180x920 in the corner of a bare X server; the page lays out from there.
shot 1-shelf
xdotool mousemove 1115 38 click 1        # Import
sleep 2
xdotool key ctrl+l
sleep 0.5
xdotool type --delay 40 "$book"
sleep 1
xdotool key Return
sleep 3
shot 2-imported
xdotool mousemove 130 200 click 1        # the first book on the shelf
sleep 3
shot 3-reader
xdotool mousemove 1050 500 click 1       # right margin of the page
sleep 1
xdotool key Right
sleep 1
shot 4-turned
echo "screenshots in $out"
