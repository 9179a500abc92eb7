# Sourced by the scripts that drive vantor.exe: a virtual X display of their own at 96 dpi.
# Uses $work for its files; sets DISPLAY and xvfb_pid.
# shellcheck shell=bash

xvfb_pid=

# start_display WIDTHxHEIGHTxDEPTH
start_display() {
    local display=
    rm -f "$work/display"
    Xvfb -displayfd 3 -screen 0 "$1" -dpi 96 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    # Generous: Xvfb reports its display once its keymap is compiled, which a busy machine slows.
    for _ in $(seq 1 600); do
        if grep -q '^[0-9][0-9]*$' "$work/display" 2>/dev/null || ! kill -0 "$xvfb_pid" 2>/dev/null; then
            break
        fi
        sleep 0.1
    done
    display=$(grep '^[0-9][0-9]*$' "$work/display" 2>/dev/null || true)
    [ -n "$display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
    export DISPLAY=":$display"
}

stop_display() {
    [ -n "$xvfb_pid" ] || return 0
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
}
