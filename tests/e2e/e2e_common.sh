# Helpers that run_e2e.sh and run_desktops.sh share. start_xvfb writes to the caller's $work.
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
