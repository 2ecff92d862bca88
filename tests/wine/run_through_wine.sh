#!/usr/bin/env bash
# The Windows speech client (speech_probe.exe) and `parchway.exe --selftest` run under Wine against
# the Linux loopback fakes, driven by the native test_speech_through_wine. Meant for the Wine
# session of scripts/test.d/50-windows.sh (WINEPREFIX set, run from the top of the tree); the
# Windows build folder is $1. Command prefixes are split at spaces: the paths must have none.
set -euo pipefail
windows=$1
# The preset's build puts the Windows tree in a folder of its own.
if [[ -d $windows/cmake/windows ]]; then windows=$windows/cmake/windows; fi
probe=$windows/tests/wine/speech_probe.exe
tool=$windows/tests/wine/prefix_tool.exe
program=$windows/app/parchway.exe
if [[ ! -f $probe ]]; then
  echo "wine speech: the Windows build has no speech client yet (no speech_probe.exe): skipped"
  exit 0
fi

native=${PARCHWAY_NATIVE_BUILD:-build}
if [[ ! -f $native/CMakeCache.txt ]]; then cmake --preset default -B "$native"; fi
cmake --build "$native" -j 2 --target test_speech_through_wine

start=$SECONDS
# A new prefix reports automatic proxy detection on until a proxy is set: start from none.
wine "$tool" proxy off
status=0
PARCHWAY_SPEECH_PROBE="wine $(realpath "$probe")" \
  PARCHWAY_PAGE_PROBE="wine $(realpath "$windows/tests/wine/page_probe.exe")" \
  PARCHWAY_PREFIX_TOOL="wine $(realpath "$tool")" \
  PARCHWAY_WINE_SELFTEST_EXE=$(realpath "$program") \
  timeout 900 "$native/tests/wine/test_speech_through_wine" || status=$?
echo "wine speech: the Wine part took $((SECONDS - start)) s"
exit $status
