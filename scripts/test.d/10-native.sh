#!/usr/bin/env bash
# The program and all C++ tests, the window tests under Xvfb when there is no display.
# -noreset: by default the X server resets whenever its last client leaves, and a window test
# that connects during that reset finds no display.
set -euo pipefail
bash scripts/build.sh build
wrap=()
[ -n "${DISPLAY:-}" ] || wrap=(xvfb-run -a -s "-screen 0 1280x1024x24 -noreset")
"${wrap[@]}" ctest --test-dir build --output-on-failure -j 2 --timeout 300
