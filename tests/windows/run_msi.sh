#!/usr/bin/env bash
# The installer under Wine, as a Windows user meets it: `msiexec /i ... /qn` installs vantor.exe
# into Program Files with a Start menu shortcut and an entry in Installed apps; the shortcut starts
# the installed program; a later version replaces the earlier one; `msiexec /x ... /qn` removes
# every file and registry key and value that the installation added.
#   run_msi.sh BUILD_DIR WORK_DIR
# Called by scripts/test-windows with WINEPREFIX made.
set -euo pipefail
build=$(cd "$1" && pwd)
work=$2
probe_exe="$build/tests/windows/vantor_win32_probe.exe"
mapfile -t packages < <(ls "$build"/vantor-*-windows-x86_64.msi)
[ ${#packages[@]} = 1 ] || { echo "run_msi: not one installer in $build: ${packages[*]}" >&2; exit 1; }
msi=${packages[0]}
version=$(basename "$msi" | sed 's/^vantor-\(.*\)-windows-x86_64\.msi$/\1/')

failures=0
cleanup() { stop_display; }
trap cleanup EXIT
# shellcheck source=tests/windows/xvfb.sh
source "$(dirname "$0")/xvfb.sh"

pass() { echo "PASS: $*"; }
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
probe() { wine "$probe_exe" "$@" || fail "probe $*"; }
# What Wine prints ends its lines with a carriage return.
probe_output() { wine "$probe_exe" "$@" | tr -d '\r'; }
msiexec() {
    local status=0
    timeout 300 wine msiexec "$@" || status=$?
    timeout 120 wineserver -w
    [ "$status" = 0 ] && pass "msiexec $*" || fail "msiexec $* ended with $status"
}
# The prefix's files, and its registry keys with the names of their values (written with "/"),
# as the server has saved them.
snapshot() {
    wineserver -k 2>/dev/null || true
    wineserver -w
    (cd "$WINEPREFIX/drive_c" && find . | sort) >"$work/$1.files"
    awk '/^\[/ { key = $0; sub(/\] [0-9]+$/, "]", key); print key; next }
         /^"/ { split($0, v, "\"="); print key " " v[1] "\"" }
         /^@=/ { print key " @" }' "$WINEPREFIX/system.reg" "$WINEPREFIX/user.reg" |
        sed 's|\\\\|/|g' | sort >"$work/$1.keys"
}
installed_versions() { probe_output installed-versions | sort | paste -sd ' ' -; }

program_dir="$WINEPREFIX/drive_c/Program Files/Vantor"
program='C:\Program Files\Vantor\vantor.exe'
# Wine's msiexec puts the shortcut of a per-machine package into the user's Start menu, where
# Windows puts it into the one of all users: either is taken.
shortcut_in() { echo "$WINEPREFIX/drive_c/$1/Microsoft/Windows/Start Menu/Programs/Vantor.lnk"; }
shortcut=$(shortcut_in ProgramData)

# The display is there before Wine's first process, which makes the prefix's desktop on it.
start_display 1024x768x24

echo "-- msiexec /i $(basename "$msi") /qn"
snapshot before
msiexec /i "$(winepath -w "$msi")" /qn
if cmp -s "$program_dir/vantor.exe" "$build/src/win32/vantor.exe" &&
    cmp -s "$program_dir/vantor-check.exe" "$build/src/check_cli/vantor-check.exe" &&
    [ -f "$program_dir/README.md" ]; then
    pass "vantor.exe, vantor-check.exe and the README in Program Files\\Vantor"
else
    fail "Program Files\\Vantor holds: $(ls "$program_dir" 2>&1 | paste -sd ' ' -)"
fi
[ -f "$shortcut" ] || shortcut=$(shortcut_in "users/$(id -un)/AppData/Roaming")
target=$(probe_output shortcut-target "$(winepath -w "$shortcut")" || true)
[ "$target" = "$program" ] && pass "the Start menu shortcut Vantor starts $target" ||
    fail "the Start menu shortcut: \"$target\""
seen=$(installed_versions)
[ "$seen" = "$version" ] && pass "Installed apps lists Vantor $seen" ||
    fail "Installed apps lists Vantor \"$seen\", not $version"

echo "-- the shortcut starts the installed program"
wine start "$(winepath -w "$shortcut")"
probe expect-program "$program"
# shellcheck disable=SC2046
xdotool mousemove $(probe_output center GroupBox1 | tail -n 1) key alt+F4
probe expect-no-window

echo "-- a later version replaces it"
later="$work/vantor-9.9.9-windows-x86_64.msi"
(cd "$build/msi" && wixl --arch x64 -D Version=9.9.9 -D Program=vantor.exe \
    -D Check=vantor-check.exe -D Readme=README.md -D Icon=vantor.ico -o "$later" vantor.wxs)
msiexec /i "$(winepath -w "$later")" /qn
seen=$(installed_versions)
[ "$seen" = "9.9.9" ] && pass "Installed apps lists Vantor 9.9.9 alone" ||
    fail "Installed apps lists Vantor \"$seen\" after the upgrade"

echo "-- msiexec /x ... /qn removes all it added"
msiexec /x "$(winepath -w "$later")" /qn
snapshot after
# Not the package's, and kept as on Windows: what the Windows Installer makes for itself at its
# first use (its cache folder, the empty keys that list installed products, msiexec's RunServices
# key), and Wine's audio endpoints, which the program's first start lists. None names Vantor.
not_ours='^(\./windows/Installer'
not_ours+='|\[Software/Classes/Installer(/(Features|Products|UpgradeCodes))?\]'
not_ours+='|\[Software/Microsoft/Windows/CurrentVersion/Installer(/UpgradeCodes|/UserData/S-1-5-18/(Components|Products))?\]'
not_ours+='|\[Software/Wow6432Node/Microsoft/Windows/CurrentVersion/RunServices\]'
not_ours+='|\[Software/Microsoft/Windows/CurrentVersion/MMDevices/Audio/.*'
not_ours+='|\[Software/Wine/Drivers/winepulse\.drv/devices/.*)$'
left=$(comm -13 "$work/before.files" "$work/after.files"; comm -13 "$work/before.keys" "$work/after.keys")
left=$(echo "$left" | grep -Ev "$not_ours" || true)
if [ -z "$left" ]; then
    pass "no file, registry key or value is left"
else
    fail "left after the removal:"
    echo "$left" | head -n 40
fi

echo "$failures failed"
[ "$failures" = 0 ]
