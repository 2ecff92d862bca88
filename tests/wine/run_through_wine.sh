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

# The installed copy, as a user gets it: a silent install, its self-test against the same fakes,
# and a silent uninstall (which waits, with _?=, and leaves no entry behind).
setup=$(ls "$windows"/../../parchway-setup-*.exe 2>/dev/null | head -n 1 || true)
if [[ -n $setup ]]; then
  local_win=$(wine cmd /c 'echo %LOCALAPPDATA%' | tr -d '\r')
  folder_win="$local_win\\Programs\\Parchway"
  folder=$WINEPREFIX/drive_c${folder_win#[Cc]:}
  folder=${folder//\\//}
  export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winemenubuilder.exe=d"
  if timeout 120 wine "$(realpath "$setup")" /S && [[ -f $folder/parchway.exe ]]; then
    PARCHWAY_WINE_SELFTEST_EXE=$folder/parchway.exe PARCHWAY_PREFIX_TOOL="wine $(realpath "$tool")" \
      timeout 300 "$native/tests/wine/test_speech_through_wine" \
      --gtest_filter='SelftestThroughWine.*' || status=$?
  else
    echo "wine speech: $setup did not install parchway.exe into $folder_win"
    status=1
  fi
  timeout 120 wine "$folder_win\\uninstall.exe" /S "_?=$folder_win" || true
  rm -rf "$folder"
else
  echo "wine speech: no parchway-setup-*.exe beside $windows/../..: the installed copy is not checked"
  status=1
fi
echo "wine speech: the Wine part took $((SECONDS - start)) s"
exit $status
