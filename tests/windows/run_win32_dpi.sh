#!/usr/bin/env bash
# vantor.exe on a screen of 144 dpi (Wine's LogPixels in the prefix): both windows are laid out
# 1.5 times as large as at 96 dpi, fonts included, nothing is cut, and both lie on the screen.
#   run_win32_dpi.sh BUILD_DIR WORK_DIR
# Called by scripts/test-windows with WINEPREFIX made; leaves the prefix at 96 dpi again.
# A screenshot of each window at 144 dpi goes to $VANTOR_ARTIFACT_DIR/windows.
set -euo pipefail
build=$(cd "$1" && pwd)
work=$2
program="$build/src/win32/vantor.exe"
probe_exe="$build/tests/windows/vantor_win32_probe.exe"
artifacts=${VANTOR_ARTIFACT_DIR:-./artifacts}/windows
mkdir -p "$artifacts"
dpi=144

failures=0
vantor_pid=

set_dpi() {
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
    # Wine takes the DPI when its server starts.
    wineserver -k 2>/dev/null || true
    wineserver -w
}
cleanup() {
    [ -n "$vantor_pid" ] && { kill "$vantor_pid" 2>/dev/null || true; wait "$vantor_pid" 2>/dev/null || true; }
    stop_display
    set_dpi 96
}
trap cleanup EXIT

# shellcheck source=tests/windows/xvfb.sh
source "$(dirname "$0")/xvfb.sh"

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
probe() { wine "$probe_exe" "$@" || fail "probe $*"; }
center_of() { wine "$probe_exe" center "$1" | tail -n 1; }
screenshot() {
    local window
    window=$(xdotool search --name "$1" | head -n 1)
    import -window "$window" "$artifacts/$2" || fail "screenshot of \"$1\""
}

echo "-- $dpi dpi: both windows scaled by 1.5, nothing cut, both on the screen"
set_dpi "$dpi"
# A screen of 1024x768 at 96 dpi is 1536x1152 at 144.
start_display 1536x1152x24
wine "$program" >"$work/vantor-dpi.log" 2>&1 &
vantor_pid=$!
probe expect-focus AmpEdit
probe expect-per-monitor-dpi
probe expect-client TForm1 480 384
probe expect-on-screen TForm1
probe expect-captions-fit "$dpi"
screenshot "^Vantor  " main-window-144dpi.png
# shellcheck disable=SC2046
xdotool mousemove $(center_of GroupBox1) key alt+c
probe expect-report
probe expect-client TForm2 782 464
probe expect-on-screen TForm2
screenshot "^Audio device capabilities$" capabilities-dialog-144dpi.png
# shellcheck disable=SC2046
xdotool mousemove $(center_of Button1) click 1
probe expect-no-box
# shellcheck disable=SC2046
xdotool mousemove $(center_of GroupBox1) key alt+F4
probe expect-no-window
status=0
wait "$vantor_pid" || status=$?
vantor_pid=
[ "$status" = 0 ] && echo "PASS: vantor.exe ended with exit code 0" || fail "vantor.exe ended with exit code $status"

echo "$failures failed"
[ "$failures" = 0 ]
