#!/usr/bin/env bash
# The Windows installer under Wine, as a user and an administrator's script would use it: a silent
# install, the program it installed, installs over it, a running program in the way, a tampered
# folder, and uninstalls with and without the user's data.
#   installer_test.sh <setup.exe> <version> <next setup.exe> <next version> <probe.exe>
#                     <holder.exe> <staged files> <work folder>
# It installs into, and deletes folders of, the Wine prefix's user: it runs only in a prefix of
# its own, named by WINEPREFIX (scripts/test.d/50-windows.sh makes one).
set -euo pipefail
setup=$1 version=$2 next_setup=$3 next_version=$4 probe=$5 holder=$6 stage=$7 work=$8

if [[ -z ${WINEPREFIX:-} ]]; then
  echo "skipped: needs a Wine prefix of its own in WINEPREFIX, since it installs and deletes there"
  exit 77
fi
# Shortcuts in the prefix's Start menu would otherwise become menu entries of the Linux desktop.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winemenubuilder.exe=d"
export WINEDEBUG=${WINEDEBUG:--all}

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# Runs the rest of the line and gives its exit status in $status, whatever it is: 124 when it did
# not end within two minutes (an installer sizing up a whole drive, say).
run() {
  status=0
  timeout 120 "$@" || status=$?
}

# The prefix's folders, from Windows's own view of them: C:\... lies under drive_c.
mapfile -t env_lines < <(wine cmd /c 'echo %USERPROFILE%&echo %LOCALAPPDATA%&echo %APPDATA%' | tr -d '\r')
profile_win=${env_lines[0]} local_win=${env_lines[1]} roaming_win=${env_lines[2]}
unix_of() {
  local path=${1#[Cc]:}
  printf '%s/drive_c%s\n' "$WINEPREFIX" "${path//\\//}"
}
programs_win="$local_win\\Programs\\Parchway"
programs=$(unix_of "$programs_win")
data=$(unix_of "$local_win\\Parchway")
shortcut="$(unix_of "$roaming_win")/Microsoft/Windows/Start Menu/Programs/Parchway.lnk"
custom_win='C:\Apps\Parchway Reader'
custom=$(unix_of "$custom_win")
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Parchway'
webview2_key='Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'

clean_prefix() {
  wine reg delete "$key" /f >/dev/null 2>&1 || true
  rm -rf "$programs" "$custom" "$data" "$shortcut" "$(unix_of 'C:\Apps')" "$work"
  # What the test puts in C:\, and what a faulty installer would.
  rm -f "$WINEPREFIX"/drive_c/{parchway-setup-test.exe,parchway.exe,parchway.html,LICENSE.txt}
  rm -f "$WINEPREFIX"/drive_c/{third-party-notices.txt,uninstall.exe,WebView2Loader.dll}
}
# A run that failed halfway leaves its install behind for the next one.
clean_prefix
trap clean_prefix EXIT
mkdir -p "$work"

# reg's listing of a key, without CR. Wine now and then fails to start a process at all, which
# would read as a missing key: a second start tells the two apart.
reg_list() { # key [/s]
  local text
  if ! text=$(wine reg query "$@" 2>/dev/null) || [[ -z $text ]]; then
    text=$(wine reg query "$@" 2>/dev/null) || text=
  fi
  printf '%s\n' "${text//$'\r'/}"
}
reg_value() { # name [listing]: the entry's value as reg prints it, or nothing
  sed -n "s/^ *$1 \{4\}REG_[A-Z_]* \{4\}//p" <<<"${2-$(reg_list "$key")}"
}
# Windows lists the installed programs from the subkeys of Uninstall: there must be one Parchway.
entries() {
  reg_list 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s |
    grep -c '^ *DisplayName \{4\}REG_SZ \{4\}Parchway$' || true
}
# Waits for an uninstaller started without _?=: it copies itself away, starts the copy and ends.
wait_gone() {
  local tries=0
  while [[ -e $1 ]] && ((tries < 100)); do
    sleep 0.2
    tries=$((tries + 1))
  done
  # The copy deletes its own file last of all, when Windows lets it.
  sleep 0.5
}
# The files the installer puts in the program folder: those staged for it.
installed=(parchway.exe parchway.html LICENSE.txt third-party-notices.txt)
[[ -f $stage/WebView2Loader.dll ]] && installed+=(WebView2Loader.dll)
check_files() { # folder: the installed files are the staged ones
  local name
  for name in "${installed[@]}"; do
    cmp -s "$stage/$name" "$1/$name" || fail "$1/$name is not the staged $name"
  done
  [[ -f $1/uninstall.exe ]] || fail "no uninstaller in $1"
}
check_entry() { # folder (Windows), version
  local folder=$1 expected name value
  local -A values=(
    [DisplayName]=Parchway
    [DisplayVersion]=$2
    [Publisher]=Parchway
    [DisplayIcon]="$folder\\parchway.exe,0"
    [InstallLocation]=$folder
    [UninstallString]="\"$folder\\uninstall.exe\""
    [QuietUninstallString]="\"$folder\\uninstall.exe\" /S"
    [NoModify]=0x1
    [NoRepair]=0x1
  )
  local listing
  listing=$(reg_list "$key")
  for name in "${!values[@]}"; do
    value=$(reg_value "$name" "$listing")
    [[ $value == "${values[$name]}" ]] || fail "entry's $name is '$value', not '${values[$name]}'"
  done
  # In KiB, as Windows shows it: the installed files, give or take rounding.
  local size kib
  size=$(reg_value EstimatedSize "$listing")
  kib=$(($(du -k --apparent-size -c "$(unix_of "$folder")"/* | tail -1 | cut -f1)))
  if [[ ! $size =~ ^0x[0-9a-f]+$ ]] || (($(printf '%d' "$size") < kib - 8 || $(printf '%d' "$size") > kib + 8)); then
    fail "entry's EstimatedSize is '$size', the files take $kib KiB"
  fi
  local count
  count=$(entries)
  [[ $count == 1 ]] || fail "$count entries named Parchway in the installed programs list"
}

echo "-- silent install"
run wine "$setup" /S
[[ $status == 0 ]] || fail "silent install: status $status"
check_files "$programs"
check_entry "$programs_win" "$version"
if [[ ! -f $shortcut ]]; then
  fail "no Start menu shortcut at $shortcut"
elif ! grep -qaF "$programs_win\\parchway.exe" "$shortcut"; then
  fail "the Start menu shortcut does not start $programs_win\\parchway.exe"
fi

echo "-- the installed program's self-test"
run wine "$programs_win\\parchway.exe" --selftest
report="$programs/parchway-selftest.txt"
if [[ ! -f $report ]]; then
  fail "no parchway-selftest.txt beside the installed parchway.exe"
else
  last=$(tr -d '\r' <"$report" | sed '/^$/d' | tail -1)
  if [[ ${PARCHWAY_EXPECT_SELFTEST_PASS:-} == 1 ]]; then
    [[ $status == 0 && $last == "all checks passed" ]] ||
      fail "self-test: status $status, last line '$last'; expected to pass"
  elif [[ ! ($status == 0 && $last == "all checks passed") && ! ($status == 1 && $last == "SOMETHING FAILED") ]]; then
    fail "self-test: status $status with last line '$last'"
  fi
  # The page it checks is the installed one.
  grep -qF "$programs_win\\parchway.html" "$report" || fail "the self-test did not find the installed page"
fi

echo "-- the WebView2 Runtime, wherever it is recorded"
# hive|key under SOFTWARE|pv value; the probe's answer. Each case starts from no record at all.
webview2_cases=(
  "||"
  "HKLM|SOFTWARE\\WOW6432Node|120.0.2210.91|120.0.2210.91"
  "HKLM|SOFTWARE|121.0.2277.83|121.0.2277.83"
  "HKCU|Software|119.0.2151.58|119.0.2151.58"
  "HKLM|SOFTWARE\\WOW6432Node|0.0.0.0|"
  "HKCU|Software||"
  "HKCU|Software|0.0.0.0|"
)
for row in "${webview2_cases[@]}"; do
  IFS='|' read -r hive base pv expected <<<"$row"
  for place in 'HKLM\SOFTWARE\WOW6432Node' 'HKLM\SOFTWARE' 'HKCU\Software'; do
    wine reg delete "$place\\$webview2_key" /f >/dev/null 2>&1 || true
  done
  if [[ -n $hive ]]; then
    wine reg add "$hive\\$base\\$webview2_key" /v pv /t REG_SZ /d "$pv" /f >/dev/null
  fi
  rm -f "$work/webview2.txt"
  run wine "$probe" /WEBVIEW2 "/OUT=$(winepath -w "$work/webview2.txt")"
  got=$(cat "$work/webview2.txt" 2>/dev/null || echo "(no answer, status $status)")
  [[ $got == "$expected" ]] || fail "WebView2 recorded as '$pv' in $hive\\$base: probe says '$got', not '$expected'"
done
for place in 'HKLM\SOFTWARE\WOW6432Node' 'HKLM\SOFTWARE' 'HKCU\Software'; do
  wine reg delete "$place\\$webview2_key" /f >/dev/null 2>&1 || true
done

echo "-- the folders the program files may go into"
# verdict|folder: 1 for a folder of Parchway's own, 0 for what the uninstaller must never empty.
folder_cases=(
  "0|"
  "0|C:"
  "0|C:\\"
  "0|C:\\\\"
  "0|Parchway"
  "0|C:Parchway"
  "0|\\\\server\\share"
  "0|\\\\server\\share\\"
  "1|\\\\server\\share\\Parchway"
  "0|C:\\windows"
  "0|c:\\WINDOWS\\"
  "0|C:\\windows\\system32"
  "0|C:\\Program Files"
  "0|$profile_win"
  "0|$profile_win\\"
  "0|$local_win"
  "0|$local_win\\Programs"
  "0|$local_win\\Programs\\"
  "0|$roaming_win"
  "1|$programs_win"
  "1|$programs_win\\"
  "1|C:\\Parchway"
  "1|$custom_win"
  "1|D:\\Apps\\Parchway\\"
)
printf '%s\r\n' "${folder_cases[@]#*|}" >"$work/folders.txt"
run wine "$probe" "/FOLDERS=$(winepath -w "$work/folders.txt")" "/OUT=$(winepath -w "$work/verdicts.txt")"
mapfile -t verdicts < <(tr -d '\r' <"$work/verdicts.txt" 2>/dev/null)
for i in "${!folder_cases[@]}"; do
  want="${folder_cases[i]%%|*} ${folder_cases[i]#*|}"
  [[ ${verdicts[i]:-} == "$want" ]] || fail "folder rule: got '${verdicts[i]:-}', want '$want'"
done

echo "-- the same version again, then the next: in place"
mkdir -p "$data/webdata"
echo "a shelf" >"$data/webdata/shelf.json"
run wine "$setup" /S
[[ $status == 0 ]] || fail "install over the same version: status $status"
check_entry "$programs_win" "$version"
[[ -f $report ]] || fail "install over the same version did not use the installed folder"
run wine "$next_setup" /S
[[ $status == 0 ]] || fail "upgrade to $next_version: status $status"
check_files "$programs"
check_entry "$programs_win" "$next_version"
[[ -f $report ]] || fail "the upgrade did not use the installed folder"

echo "-- Parchway running: nothing replaced, nothing removed"
cp "$holder" "$programs/parchway.exe"
rm -f "$work/release"
wine "$programs_win\\parchway.exe" "$(winepath -w "$work/release")" &
held=$!
sleep 1
run wine "$setup" /S
[[ $status == 2 ]] || fail "install while running: status $status, not 2"
cmp -s "$holder" "$programs/parchway.exe" || fail "install while running changed parchway.exe"
[[ $(reg_value DisplayVersion) == "$next_version" ]] || fail "install while running changed the entry"
run wine "$programs_win\\uninstall.exe" /S "_?=$programs_win"
[[ $status == 2 ]] || fail "uninstall while running: status $status, not 2"
for name in parchway.exe parchway.html LICENSE.txt uninstall.exe; do
  [[ -f $programs/$name ]] || fail "uninstall while running removed $name"
done
[[ -n $(reg_value DisplayName) ]] || fail "uninstall while running removed the entry"
touch "$work/release"
wait "$held" || true

echo "-- silent uninstall: the program goes, the books stay"
run wine "$setup" /S
[[ $status == 0 ]] || fail "install after the running program ended: status $status"
run wine "$programs_win\\uninstall.exe" /S
[[ $status == 0 ]] || fail "silent uninstall: status $status"
wait_gone "$programs/uninstall.exe"
[[ ! -e $programs ]] || fail "the program folder is still there: $(ls -A "$programs" | tr '\n' ' ')"
[[ -z $(reg_value DisplayName) ]] || fail "the entry is still there after uninstalling"
[[ ! -e $shortcut ]] || fail "the Start menu shortcut is still there after uninstalling"
[[ $(cat "$data/webdata/shelf.json" 2>/dev/null) == "a shelf" ]] || fail "the uninstall removed the user's data"

echo "-- a folder of the user's choice is remembered"
# /D takes the rest of the line unquoted, spaces and all, which only cmd passes on as it is; the
# installer goes where cmd needs no quotes for it.
cp "$setup" "$WINEPREFIX/drive_c/parchway-setup-test.exe"
run wine cmd /c "C:\\parchway-setup-test.exe /S /D=$custom_win"
[[ $status == 0 ]] || fail "install into $custom_win: status $status"
check_files "$custom"
check_entry "$custom_win" "$version"
run wine "$next_setup" /S
[[ $status == 0 ]] || fail "upgrade in $custom_win: status $status"
check_files "$custom"
check_entry "$custom_win" "$next_version"
[[ ! -e $programs ]] || fail "the upgrade went to the default folder, not the remembered one"

echo "-- a tampered folder"
# A remembered drive root is passed over: the install goes to the default folder.
wine reg add "$key" /v InstallLocation /t REG_SZ /d 'C:\' /f >/dev/null
run wine "$setup" /S
[[ $status == 0 ]] || fail "install with a remembered C:\\: status $status"
[[ ! -e $WINEPREFIX/drive_c/parchway.exe && ! -e $WINEPREFIX/drive_c/uninstall.exe ]] ||
  fail "the installer wrote into C:\\"
check_files "$programs"
check_entry "$programs_win" "$version"
# The uninstaller refuses a root, an empty folder and wide folders even when they hold files by
# the names it deletes; it removes nothing there.
bait=("${installed[@]}" uninstall.exe)
for folder_win in 'C:\' '' "$profile_win" "$local_win"; do
  folder=$(unix_of "${folder_win:-C:\\}")
  for name in "${bait[@]}"; do echo "not Parchway's" >"$folder/$name"; done
  run wine "$programs_win\\uninstall.exe" /S "_?=$folder_win"
  [[ $status == 2 ]] || fail "uninstall from '$folder_win': status $status, not 2"
  for name in "${bait[@]}"; do
    [[ -f $folder/$name ]] || fail "uninstall from '$folder_win' deleted $name there"
    rm -f "$folder/$name"
  done
done
[[ -n $(reg_value DisplayName) ]] || fail "a refused uninstall removed the entry"
# Uninstalling the other copy leaves the entry and shortcut of the one the entry names.
run wine "$custom_win\\uninstall.exe" /S
wait_gone "$custom/uninstall.exe"
[[ ! -e $custom ]] || fail "the other copy's folder is still there"
check_entry "$programs_win" "$version"
[[ -f $shortcut ]] || fail "uninstalling the other copy removed the shortcut"

echo "-- uninstall with /REMOVEDATA"
mkdir -p "$data/webdata" "$data-other"
echo "a shelf" >"$data/webdata/shelf.json"
echo "another program's" >"$data-other/keep.txt"
echo "another program's" >"$data.txt"
run wine "$programs_win\\uninstall.exe" /S /REMOVEDATA
[[ $status == 0 ]] || fail "uninstall with /REMOVEDATA: status $status"
wait_gone "$programs/uninstall.exe"
[[ ! -e $programs ]] || fail "the program folder is still there after /REMOVEDATA"
[[ ! -e $data ]] || fail "/REMOVEDATA left $data"
[[ -f $data-other/keep.txt && -f $data.txt ]] || fail "/REMOVEDATA removed more than Parchway's folder"
[[ -z $(reg_value DisplayName) ]] || fail "the entry is still there after /REMOVEDATA"
rm -rf "$data-other" "$data.txt"

if ((failures > 0)); then
  echo "$failures failures"
  exit 1
fi
echo "installer: all cases passed"
