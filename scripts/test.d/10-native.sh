#!/usr/bin/env bash
# The program and all C++ tests, the window tests under Xvfb when there is no display.
# -noreset: by default the X server resets whenever its last client leaves, and a window test
# that connects during that reset finds no display.
set -euo pipefail
bash scripts/build.sh build
wrap=()
[ -n "${DISPLAY:-}" ] || wrap=(xvfb-run -a -s "-screen 0 1280x1024x24 -noreset")
"${wrap[@]}" ctest --preset default
# The window tests share one X server and start real web engine processes; one that fails is
# started once more (preset "gui"), so only a failure that comes back fails the run. The first
# attempt's output stays in the log above the second.
"${wrap[@]}" ctest --preset gui
