#!/usr/bin/env bash
# Runs the command given with a Secret Service of its own: GNOME Keyring, unlocked, in a
# private D-Bus session, with a home folder of its own so that no real keyring is touched.
# With --window first, the display stays for a window test; the other tests need none and
# run without one.
set -euo pipefail
keep_display=
if [ "${1:-}" = --window ]; then
  keep_display=1
  shift
fi
home=$(mktemp -d "${TMPDIR:-/tmp}/parchway-keyring-XXXXXX")
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
[ -n "$keep_display" ] || unset DISPLAY WAYLAND_DISPLAY
exec dbus-run-session -- bash -c '
  echo -n parchway-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' keyring "$@"
