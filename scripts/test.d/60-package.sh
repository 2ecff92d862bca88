#!/usr/bin/env bash
# Parchway as users get it: the install tree (also after it is moved), its desktop entry, icon and
# AppStream data, and the Debian package, installed with apt and started from /usr/bin.
# Reuses the build folder of 10-native (or the folder given). Installs the package for real and
# removes it again at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
app_id=io.github.parchway.Parchway

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

root=()
[ "$(id -u)" -eq 0 ] || root=(sudo)

if [ -f "$build/build.ninja" ]; then
  cmake --build "$build" -j 2 --target parchway parchway_page
else
  bash scripts/build.sh "$build"
fi
if [ ! -f "$build/CPackConfig.cmake" ]; then
  echo "FAIL: $build has no package recipe; it needs PARCHWAY_GUI and PARCHWAY_NETWORK on"
  exit 1
fi

built_page=$build/app/parchway.html

work=$(mktemp -d)
installed_here=0
cleanup() {
  if ((installed_here)); then
    DEBIAN_FRONTEND=noninteractive "${root[@]}" apt-get remove -y -q -o DPkg::Lock::Timeout=300 \
      parchway >/dev/null || echo "warning: could not remove the parchway package"
    # Run as root, the self-test leaves its report beside /usr/bin/parchway, a file that the
    # package does not own.
    "${root[@]}" rm -f /usr/bin/parchway-selftest.txt
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Runs the self-test of the program $1 with no display and checks that it found the page at $2.
# The speech checks need the online service and fail here, so the status is not required.
check_selftest() {
  local exe=$1 page=$2 out status=0
  out=$(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY LOCALAPPDATA="$work/cache" \
    PARCHWAY_PAGE_URL= timeout 180 "$exe" --selftest 2>&1) || status=$?
  printf '%s\n' "$out" | sed 's/^/  | /'
  if ((status == 124)); then
    fail "$exe --selftest did not finish within 180 s"
    return
  fi
  if grep -qxF "[pass] bundled page is present  -> $page" <<<"$out"; then
    pass "$exe --selftest: check 1 found the page at $page"
  else
    fail "$exe --selftest: check 1 did not pass with the page at $page"
  fi
  if grep -qE '^\[pass\] bundled page looks complete  -> [0-9]+ bytes$' <<<"$out"; then
    pass "$exe --selftest: check 2"
  else
    fail "$exe --selftest: check 2 did not pass"
  fi
}

# --- the install tree -------------------------------------------------------------------------
tree=$work/tree
cmake --install "$build" --prefix "$tree" >/dev/null
desktop=$tree/share/applications/$app_id.desktop
icon=$tree/share/icons/hicolor/scalable/apps/$app_id.svg
metainfo=$tree/share/metainfo/$app_id.metainfo.xml
copyright=$tree/share/doc/parchway/copyright
for f in "$tree/bin/parchway" "$tree/share/parchway/parchway.html" "$desktop" "$icon" "$metainfo" \
  "$copyright"; do
  [ -f "$f" ] || fail "cmake --install left out ${f#"$tree"/}"
done
cmp -s "$built_page" "$tree/share/parchway/parchway.html" \
  || fail "the installed page differs from the one built in $build"
[ -x "$tree/bin/parchway" ] || fail "bin/parchway is not executable"

desktop-file-validate "$desktop" && pass "desktop-file-validate" || fail "desktop-file-validate"
appstreamcli validate --no-net "$metainfo" && pass "appstreamcli validate" \
  || fail "appstreamcli validate"
appstreamcli validate-tree --no-net "$tree" && pass "appstreamcli validate-tree" \
  || fail "appstreamcli validate-tree"
convert -background none "$icon" -resize 64x64 png:/dev/null && pass "icon renders" \
  || fail "the icon does not render"

# The desktop ties a running window to its entry and icon only when every name agrees.
entry_key() { sed -n "s/^$1=//p" "$desktop" | head -n 1; }
[ "$(entry_key Icon)" = "$app_id" ] || fail "desktop entry Icon= is not $app_id"
[ "$(entry_key StartupWMClass)" = "$app_id" ] || fail "desktop entry StartupWMClass= is not $app_id"
[ -f "$tree/bin/$(entry_key Exec | cut -d' ' -f1)" ] || fail "desktop entry Exec= names no installed program"
grep -qF "<id>$app_id</id>" "$metainfo" || fail "metainfo id is not $app_id"
grep -qF "<project_license>Apache-2.0</project_license>" "$metainfo" \
  || fail "metainfo does not give the project's licence as Apache-2.0"
# Every licence the copyright file names must come with its text.
for licence in $(sed -n 's/^License: //p' "$copyright" | tr ' ' '\n' | grep -v '^and$' | sort -u); do
  grep -qE "^License: $licence\$" "$copyright" && grep -A1 -E "^License: $licence\$" "$copyright" \
    | tail -1 | grep -q '^ ' || fail "the copyright file names $licence without its text"
done
pass "copyright file and project licence"
grep -qF "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" \
  || fail "metainfo launchable is not $app_id.desktop"

moved=$work/moved/elsewhere
mkdir -p "$(dirname "$moved")"
mv "$tree" "$moved"
moved=$(realpath "$moved")
check_selftest "$moved/bin/parchway" "$moved/share/parchway/parchway.html"
# Started through a link from elsewhere (as from ~/.local/bin), it still finds its own tree.
mkdir -p "$work/links"
ln -s "$moved/bin/parchway" "$work/links/parchway"
check_selftest "$work/links/parchway" "$moved/share/parchway/parchway.html"

# --- the Debian package -----------------------------------------------------------------------
rm -f "$build"/parchway_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/parchway_*_"$(dpkg --print-architecture)".deb)
deb=${debs[0]}
[ -f "$deb" ] || { echo "FAIL: cpack made no .deb"; exit 1; }
dpkg-deb --field "$deb"

expected="./usr/bin/parchway
./usr/share/applications/$app_id.desktop
./usr/share/doc/parchway/copyright
./usr/share/icons/hicolor/scalable/apps/$app_id.svg
./usr/share/metainfo/$app_id.metainfo.xml
./usr/share/parchway/parchway.html"
actual=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort)
if [ "$actual" = "$expected" ]; then
  pass "package holds exactly the installed files"
else
  fail "package files differ from the expected set:"
  diff <(echo "$expected") <(echo "$actual") || true
fi
depends=$(dpkg-deb -f "$deb" Depends)
grep -qw ca-certificates <<<"$depends" || fail "package does not depend on ca-certificates"
grep -q 'libwebkit2gtk-4\.1-0' <<<"$depends" || fail "package does not depend on libwebkit2gtk-4.1-0"
version=$(dpkg-deb -f "$deb" Version)
newest_release=$(grep -o '<release [^>]*version="[^"]*"' "$moved/share/metainfo/$app_id.metainfo.xml" \
  | head -n 1 | sed 's/.*version="\([^"]*\)"/\1/')
[ "$newest_release" = "$version" ] \
  || fail "the newest release in the metainfo is $newest_release, the package is $version"

if dpkg-query -W -f='${Status}' parchway 2>/dev/null | grep -q 'install ok installed'; then
  echo "note: parchway was already installed here; it is replaced and left installed"
else
  installed_here=1
fi
DEBIAN_FRONTEND=noninteractive "${root[@]}" apt-get install -y -qq -o DPkg::Lock::Timeout=300 \
  "$(realpath "$deb")" >/dev/null
pass "apt-get install $(basename "$deb")"
cmp -s "$built_page" /usr/share/parchway/parchway.html \
  || fail "the page installed by the package differs from the one built in $build"

check_selftest /usr/bin/parchway /usr/share/parchway/parchway.html

# The window must come up and be visible under its title, and carry the application id as
# its class so that the desktop matches it to the menu entry.
mkdir -p "$work/appdata"
if xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash -c '
    LOCALAPPDATA=$1 PARCHWAY_PAGE_URL= /usr/bin/parchway >"$1/window.log" 2>&1 &
    pid=$!
    rc=0
    if ! named=$(timeout 60 xdotool search --sync --onlyvisible --name Parchway | sort); then
      echo "FAIL: no visible window named Parchway within 60 s"
      rc=1
    elif [ -z "$(comm -12 <(echo "$named") \
                 <(xdotool search --onlyvisible --classname "^$2$" | sort))" ]; then
      echo "FAIL: the window does not carry the class $2 (g_set_prgname before gtk_init)"
      rc=1
    elif ! kill -0 "$pid" 2>/dev/null; then
      echo "FAIL: the program ended after showing its window"
      rc=1
    fi
    kill "$pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    exit "$rc"' _ "$work/appdata" "$app_id"; then
  pass "/usr/bin/parchway opens its window"
else
  fail "/usr/bin/parchway did not open its window as it should; its output:"
  sed 's/^/  | /' "$work/appdata/window.log"
fi

if ((failures)); then
  echo "$failures package check(s) failed"
  exit 1
fi
echo "all package checks passed"
