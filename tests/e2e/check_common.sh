# Helpers that run_check_faults.sh and run_check_desk.sh share: the servers by name, modules of
# the script's own, and vantor-check's runs judged by check_faults.py. The caller sets $check
# (vantor-check), $work, $frequency and $here, and sources e2e_common.sh first.
# shellcheck shell=bash disable=SC2154 # check, work, frequency and here are the caller's

modules=()
server=

# Points pactl, pacat and vantor-check at server $1 of scripts/audio-env and names it $server.
use_server() {
    local variable
    case "$1" in
        pulseaudio) variable=VANTOR_PULSEAUDIO_SERVER ;;
        pipewire-pulse) variable=VANTOR_PIPEWIRE_PULSE_SERVER ;;
        desk-pulseaudio) variable=VANTOR_DESK_PULSE_SERVER ;;
        desk-pipewire-pulse) variable=VANTOR_DESK_PIPEWIRE_PULSE_SERVER ;;
        *) echo "unknown server $1" >&2; exit 1 ;;
    esac
    if [ -z "${!variable:-}" ]; then
        echo "$variable is not set; run inside the audio environment (source scripts/audio-env)" >&2
        exit 1
    fi
    server=$1
    export PULSE_SERVER=${!variable}
}

load_module() {
    local id
    id=$(pactl load-module "$@") || { echo "pactl load-module $* failed" >&2; return 1; }
    modules+=("$id")
}

# Takes this script's modules off the current server, newest first (a remap sink or a loopback
# before the sink it leans on).
unload_modules() {
    local i
    for ((i = ${#modules[@]} - 1; i >= 0; i--)); do
        pactl unload-module "${modules[i]}" || echo "module ${modules[i]} stayed" >&2
    done
    modules=()
}

sink_index() {
    pactl list short sinks | awk -v name="$1" '$2 == name { print $1 }'
}
sink_state() {
    pactl list short sinks | awk -v name="$1" '$2 == name { print $NF }'
}
has_stream_on() {
    pactl list short sink-inputs | awk -v sink="$1" '$2 == sink { found = 1 } END { exit !found }'
}

# Runs vantor-check --json with the arguments after $1 and $2 into $work/$server-$1.json and
# checks that it exits with $2.
run_check() {
    local name=$1 want=$2 status=0
    shift 2
    "$check" --json --frequency "$frequency" "$@" >"$work/$server-$name.json" \
        2>"$work/$server-$name.err" || status=$?
    if [ "$status" != "$want" ]; then
        fail "$server $name: exit $status, not $want; stderr: $(cat "$work/$server-$name.err"); said: $(head -c 1500 "$work/$server-$name.json")"
        return 1
    fi
}

# Checks the figures of $work/$server-$2.json by the rules of case $1; the arguments after $2
# go to check_faults.py.
judge() {
    local case=$1 name=$2
    shift 2
    if python3 "$here/check_faults.py" "$case" "$frequency" "$work/$server-$name.json" "$@"; then
        pass "$server $name"
    else
        fail "$server $name"
    fi
}

# A field of the JSON result $work/$server-$1.json.
result_field() {
    python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' \
        "$work/$server-$1.json" "$2"
}
