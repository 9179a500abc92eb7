# Helpers that run_e2e.sh, run_desk.sh and run_desktops.sh share. start_xvfb writes to the
# caller's $work.
# shellcheck shell=bash

failures=0
pass() { echo "ok   $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# Exits unless every command after $1 (the script's name, for the message) is installed.
require_commands() {
    local script=$1 command
    shift
    for command in "$@"; do
        command -v "$command" >/dev/null ||
            { echo "$script: $command is missing (scripts/setup installs it)" >&2; exit 1; }
    done
}

# Prints the absolute path of the artefacts directory ($VANTOR_ARTIFACT_DIR, or ./artifacts),
# or of its subdirectory $1, after making it.
artifacts_dir() {
    local dir=${VANTOR_ARTIFACT_DIR:-./artifacts}${1:+/$1}
    mkdir -p "$dir" && (cd "$dir" && pwd)
}

# Ends each of the given processes that still runs, and reaps it.
stop_pids() {
    local pid
    for pid in "$@"; do
        if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
}

# Runs the command after $1 every 0.1 s until it succeeds, for up to $1 seconds.
poll_for() {
    local seconds=$1 _
    shift
    for _ in $(seq $((seconds * 10))); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# Starts an X server of our own on a free display with the screen $1 (WIDTHxHEIGHTxDEPTH); sets
# xvfb_pid and DISPLAY. False when it did not come up within 10 s.
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp -dpi 96 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    poll_for 10 test -s "$work/display" || return 1
    export DISPLAY=":$(cat "$work/display")"
}

# Waits up to $2 seconds for a visible window whose name matches $1; prints its id.
wait_window() {
    local pattern=$1 seconds=$2 id
    for _ in $(seq $((seconds * 10))); do
        id=$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null | head -n 1 || true)
        if [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# Waits up to $2 seconds until no visible window matches $1.
wait_gone() {
    local pattern=$1 seconds=$2
    for _ in $(seq $((seconds * 10))); do
        xdotool search --onlyvisible --name "$pattern" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    return 1
}
# Clicks at x, y relative to a window's top-left corner.
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }

# Sets window (the main window $1), its width, height and menu bar height, and the centres of
# its controls in window coordinates: the client area starts below the menu bar; controls in
# the group box are placed relative to it (at 8, 8).
main_window_controls() {
    window=$1
    read -r width height < <(xdotool getwindowgeometry "$window" |
        awk '/Geometry/ { split($2, s, "x"); print s[1], s[2] }')
    menu=$((height - 256))
    play_x=$((8 + 37)) play_y=$((menu + 184 + 12))
    start_x=$((152 + 37)) start_y=$((menu + 184 + 12))
    stop_x=$((240 + 37)) stop_y=$((menu + 184 + 12))
    combo_x=$((8 + 152)) combo_y=$((menu + 224 + 10))
    freq_x=$((8 + 96 + 20)) freq_y=$((menu + 8 + 24 + 10))
    amp_x=$((8 + 72 + 20)) amp_y=$((menu + 8 + 56 + 10))
}

# Chooses the device at index $1 in the main window as a person does: open the selector's list,
# go to the top, step down, confirm.
choose_device() {
    click "$window" "$combo_x" "$combo_y"
    sleep 0.5
    xdotool key Home
    local i
    for ((i = 0; i < $1; i++)); do
        xdotool key Down
    done
    xdotool key Return
    sleep 0.3
}
