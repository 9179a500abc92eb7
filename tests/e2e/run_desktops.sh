#!/usr/bin/env bash
# Starts the real Vantor on the desktops it must run on besides the plain X11 screen of
# run_e2e.sh: a Wayland session without any X display (a headless weston), and a small X screen
# (1280x1024) at scale factor 2.
#
# Usage: run_desktops.sh VANTOR WESTON_CLOSE_MODULE E2E_TOOL
# Needs the audio environment of scripts/audio-env. Artefacts go to $VANTOR_ARTIFACT_DIR.
set -euo pipefail

vantor=$1
closer=$2
tool=$3

# shellcheck source=tests/e2e/e2e_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/e2e_common.sh"
require_commands run_desktops weston weston-debug Xvfb xdotool import
work=$(mktemp -d /tmp/vantor-desktops.XXXXXX)
chmod 700 "$work"
artifacts=$(artifacts_dir)

weston_pid=
xvfb_pid=
app_pid=
cleanup() {
    stop_pids "$app_pid" "$weston_pid" "$xvfb_pid"
    rm -rf "$work"
}
trap cleanup EXIT

# Waits up to 10 s for the program to end; sets code to its exit code, or empty if it still runs.
code=
wait_exit() {
    code=
    for _ in $(seq 100); do
        if ! kill -0 "$app_pid" 2>/dev/null; then
            set +e; wait "$app_pid"; code=$?; set -e
            app_pid=
            return 0
        fi
        sleep 0.1
    done
}

# --- Wayland without X: a headless weston, no DISPLAY ---------------------------------------------
wayland_session() {
    local runtime=$work/runtime socket=vantor-e2e title='Vantor  (c) the Vantor developers'
    mkdir -m 700 "$runtime"
    # --debug offers the compositor's scene graph to weston-debug; the module closes windows
    # from the compositor's side on SIGUSR2.
    XDG_RUNTIME_DIR=$runtime weston --backend=headless-backend.so --socket="$socket" \
        --width=1024 --height=768 --idle-time=0 --debug --modules="$closer" \
        --log="$work/weston.log" &
    weston_pid=$!
    if ! poll_for 10 test -S "$runtime/$socket"; then
        fail "weston did not start: $(tail -n 5 "$work/weston.log")"
        return
    fi

    env -u DISPLAY XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland \
        "$vantor" >"$work/app-wayland.log" 2>&1 &
    app_pid=$!

    # The window is up when the compositor shows a top-level window of this process, with the
    # program's title and desktop id, on its layer: the shell maps a window only once a buffer
    # has been committed to it, and its extent is that buffer's (at least the 320x256 client
    # area, with the menu bar and the decorations that Qt draws around it).
    local graph= view= extent=
    for _ in $(seq 40); do
        graph=$(XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=$socket timeout 5 weston-debug scene-graph 2>/dev/null || true)
        view=$(awk -v pid="PID $app_pid," '
            /^\tView / { inside = index($0, "role xdg_toplevel, " pid) > 0 }
            /^Layer / { inside = 0 }
            inside' <<<"$graph")
        extent=$(sed -n 's/.*position: (\(-*[0-9]*\), \(-*[0-9]*\)) -> (\(-*[0-9]*\), \(-*[0-9]*\)).*/\1 \2 \3 \4/p' <<<"$view" | head -n 1)
        if grep -qF "top-level window '$title' of org.vantor.Vantor" <<<"$view" && [ -n "$extent" ] &&
            awk -v e="$extent" 'BEGIN { split(e, p, " "); exit !(p[3] - p[1] >= 320 && p[4] - p[2] >= 256) }'; then
            break
        fi
        view=
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.5
    done
    printf '%s\n' "$graph" >"$artifacts/wayland-scene-graph.txt"
    if [ -n "$view" ]; then
        pass "on Wayland without X the main window comes up, drawn at $extent (x1 y1 x2 y2)"
    else
        fail "no drawn top-level window of the program on weston (scene graph in wayland-scene-graph.txt); program log: $(tail -n 3 "$work/app-wayland.log")"
    fi

    # A close requested by the compositor ends the program with exit code 0.
    kill -0 "$app_pid" 2>/dev/null && kill -USR2 "$weston_pid"
    wait_exit
    grep -q 'asked 1 window(s) to close' "$work/weston.log" ||
        fail "the compositor did not ask exactly one window to close: $(grep 'vantor-weston-close' "$work/weston.log")"
    if [ -z "$code" ]; then
        fail "on Wayland the program did not end within 10 s of the compositor's close"
    elif [ "$code" -eq 0 ]; then
        pass "on Wayland the compositor's close ends the program with exit code 0"
    else
        fail "on Wayland the program ended with exit code $code: $(tail -n 3 "$work/app-wayland.log")"
    fi
    kill "$weston_pid" 2>/dev/null || true
    wait "$weston_pid" 2>/dev/null || true
    weston_pid=
}

# --- scale 2 on a 1280x1024 X screen ---------------------------------------------------------------
# Checks that window $2 (named $1) lies wholly on the 1280x1024 screen; sets X Y WIDTH HEIGHT.
X= Y= WIDTH= HEIGHT=
on_screen() {
    local name=$1 id=$2 SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$id")"
    if [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le 1280 ] && [ $((Y + HEIGHT)) -le 1024 ]; then
        pass "$name at scale 2 lies wholly on the 1280x1024 screen: ${WIDTH}x${HEIGHT} at $X,$Y"
    else
        fail "$name at scale 2 reaches off the 1280x1024 screen: ${WIDTH}x${HEIGHT} at $X,$Y"
    fi
}

scale_two() {
    if ! start_xvfb 1280x1024x24; then
        fail "Xvfb did not start: $(cat "$work/xvfb.log")"
        return
    fi
    QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=2 "$vantor" >"$work/app-scale2.log" 2>&1 &
    app_pid=$!
    local window dialog
    if ! window=$(wait_window '^Vantor  ' 20); then
        fail "the main window did not appear at scale 2"
        return
    fi
    sleep 0.5 # let the first paint finish
    import -window "$window" "$artifacts/main-window-scale2.png"
    on_screen "the main window" "$window"
    # The layout's 334,146 at scale 2 is 668,292: the height fits, so the top stays; the width
    # does not, so the window moves left just far enough to end at the screen's edge.
    [ "$Y" -eq 292 ] && [ $((X + WIDTH)) -eq 1280 ] &&
        pass "the main window kept its height on the screen and moved left only as far as needed" ||
        fail "the main window is at $X,$Y; expected its top at 292 and its right edge at 1280"

    # The capabilities dialog from the menu bar ("Capabilities" at the left of the bar).
    xdotool mousemove --window "$window" 60 18 click 1
    if dialog=$(wait_window '^Audio device capabilities$' 10); then
        sleep 0.5
        import -window "$dialog" "$artifacts/capabilities-dialog-scale2.png"
        on_screen "the capabilities dialog" "$dialog"
        # OK has the focus when the dialog opens: Enter presses it.
        xdotool key Return
        for _ in $(seq 50); do
            xdotool search --onlyvisible --name '^Audio device capabilities$' >/dev/null 2>&1 || break
            sleep 0.1
        done
        xdotool search --onlyvisible --name '^Audio device capabilities$' >/dev/null 2>&1 &&
            fail "Enter on the dialog's focused OK did not close it" ||
            pass "Enter on the dialog's focused OK closes it"
    else
        fail "the capabilities dialog did not appear at scale 2"
    fi

    "$tool" close-window "$window"
    wait_exit
    [ "$code" = 0 ] && pass "at scale 2 closing the window ends the program with exit code 0" ||
        fail "at scale 2 closing the window: exit code '${code:-still running}'"
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
}

wayland_session
scale_two

if [ "$failures" -ne 0 ]; then
    cp -f "$work"/*.log "$artifacts"/ 2>/dev/null || true
    echo "$failures check(s) failed; evidence in $artifacts"
    exit 1
fi
echo "all desktop checks passed"
