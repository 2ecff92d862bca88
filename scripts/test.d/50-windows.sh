#!/usr/bin/env bash
# The portable core cross-built for Windows with MinGW-w64 (preset "windows"), its tests run under
# Wine: the Win32 caption binding meets real windows there. Wine gets a fresh prefix of its own and
# a virtual display, and is shut down again at the end.
set -euo pipefail
dir=${PARCHWAY_WINDOWS_BUILD:-build-windows}

# A folder once configured from cmake/windows itself cannot take the preset's source folder.
if grep -qs '^CMAKE_HOME_DIRECTORY:INTERNAL=.*/cmake/windows$' "$dir/CMakeCache.txt"; then
  rm -rf "$dir"
fi

start=$SECONDS
cmake --preset windows -B "$dir" ${BUILD_TYPE:+-DCMAKE_BUILD_TYPE=$BUILD_TYPE}
cmake --build "$dir" -j 2
echo "50-windows: cross-build took $((SECONDS - start)) s"

scratch=$(mktemp -d)
export WINEPREFIX="$scratch/wine" WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers would ask for a download.
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# One X server for the prefix's creation and every test, so that one wineserver serves them all.
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash -c '
  set -euo pipefail
  start=$SECONDS
  timeout 300 wineboot --init >/dev/null 2>&1
  # One Windows program that lives for the whole run. Without one, Wine shuts its desktop and
  # services down a few seconds after each test, and the next test that makes a window waits a
  # fixed 21 s for a desktop; a test started while they are going away is now and then not
  # started at all, failing in a few milliseconds without a line.
  # (It waits for a key on a pipe that stays open until the sleep ends.)
  sleep infinity > >(wine cmd /c pause >/dev/null 2>&1) &
  keeper=$!
  # No window manager runs under Xvfb, so a managed window that hides waits about 2 s for a
  # manager to withdraw it; unmanaged windows hide at once.
  wine reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /d N /f >/dev/null
  echo "50-windows: wine prefix ready in $((SECONDS - start)) s"
  status=0
  tests_start=$SECONDS
  ctest --preset windows --test-dir "$1" || status=$?
  echo "50-windows: the Windows tests took $((SECONDS - tests_start)) s"

  # The Windows speech client and parchway.exe --selftest against the Linux fakes, in this prefix.
  bash tests/wine/run_through_wine.sh "$1" || status=$?

  kill "$keeper" 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
  exit $status
' _ "$dir"
