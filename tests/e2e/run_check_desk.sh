#!/usr/bin/env bash
# vantor-check on the sound servers as desktops ship them (the desk servers of scripts/audio-env:
# null sinks of the module's default options, PipeWire at its stock 48 kHz clock and upmix), as a
# user runs it: stereo sinks at 44.1 and 48 kHz pass with the exact figures, recorded at the
# sink's own rate and layout, also a sink the server has suspended; on a 5.1 sink each side comes
# out of its own front speaker and the upmix copies are named; a mono sink is told as mono. On
# PulseAudio, the two outputs whose names are cut alike are checked by their --list numbers, each
# with the other muted: each records its own monitor.
#
# Usage: run_check_desk.sh VANTOR_CHECK
# Needs the audio environment of scripts/audio-env with its desk servers and PipeWire.
set -euo pipefail

check=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# shellcheck source=tests/e2e/e2e_common.sh
source "$here/e2e_common.sh"
# shellcheck source=tests/e2e/check_common.sh
source "$here/check_common.sh"
require_commands run_check_desk pactl python3
work=$(mktemp -d /tmp/vantor-check-desk.XXXXXX)
frequency=250
muted=()

cleanup() {
    local sink
    for sink in "${muted[@]}"; do
        PULSE_SERVER=$VANTOR_DESK_PULSE_SERVER pactl set-sink-mute "$sink" 0 || true
    done
    unload_modules
    rm -rf "$work"
}
trap cleanup EXIT

# "RATE CHANNELS" of sink $1, as the server says them.
sink_spec() {
    pactl list short sinks | awk -v name="$1" '$2 == name { sub("Hz", "", $6); sub("ch", "", $5); print $6, $5 }'
}

# Checks sink $1 (description $2) by the rules of case $3 under the name $4, with the rest of
# the arguments to vantor-check (none: the output by its description).
check_sink() {
    local sink=$1 description=$2 case=$3 name=$4 rate channels
    shift 4
    read -r rate channels < <(sink_spec "$sink")
    [ $# -gt 0 ] || set -- --output "$description"
    if run_check "$name" 0 "$@"; then
        judge "$case" "$name" --sink-rate "$rate" --sink-speakers "$channels" \
            --description "$description"
    fi
}

# Waits for the server to suspend sink $1 (5 s after its last stream), then checks it.
check_suspended() {
    if poll_for 15 [ "$(sink_state "$1")" = SUSPENDED ]; then
        check_sink "$@"
    else
        fail "$server $1: not suspended within 15 s: $(pactl list short sinks)"
    fi
}

# The --list numbers of the outputs called $1.
outputs_called() {
    "$check" --list | awk -v name="$1" 'index($0, "output ") == 1 {
        line = $0; sub(/^output [0-9]+: /, "", line); sub(/ \[.*$/, "", line)
        if (line == name) { n = $2; sub(":", "", n); print n } }'
}

# desk_analog and desk_digital: descriptions alike for more than 31 bytes, so one name in the
# list. The name is refused; by number, each checked with the other sink muted passes, recorded
# from its own monitor, and the muted one hears nothing: the numbers reach different sinks and
# each records the monitor of its own.
check_alike() {
    local family="Family 17h (Models 10h-1fh) HD Audio Controller" listed status=0 round sink
    local -a numbers
    listed=$(printf '%.31s' "$family Analog Stereo")
    mapfile -t numbers < <(outputs_called "$listed")
    if [ "${#numbers[@]}" != 2 ]; then
        fail "$server alike: ${#numbers[@]} outputs called \"$listed\": $("$check" --list)"
        return 0
    fi
    "$check" --output "$listed" >/dev/null 2>"$work/alike.err" || status=$?
    if [ "$status" = 2 ] && grep -q "number" "$work/alike.err"; then
        pass "$server alike: the shared name is refused: $(cat "$work/alike.err")"
    else
        fail "$server alike: the shared name gave exit $status: $(cat "$work/alike.err")"
    fi
    # Whichever number is whose, muting one sink silences exactly one of them.
    declare -A heard_by=() input_of=()
    for sink in desk_analog desk_digital; do
        muted+=("$sink")
        pactl set-sink-mute "$sink" 1
        for round in "${numbers[@]}"; do
            status=0
            "$check" --json --frequency "$frequency" --output "$round" \
                >"$work/$server-alike-$sink-$round.json" 2>/dev/null || status=$?
            case "$status" in
                0) heard_by[$sink]+=" $round" ;;
                1) ;;
                *) fail "$server alike: output $round could not be checked" ;;
            esac
            input_of[$round]+=" $(result_field "alike-$sink-$round" input_device)"
        done
        pactl set-sink-mute "$sink" 0
        muted=()
    done
    # Each number passed once (with the other sink muted), and was judged by the exact rules
    # then and as silent with its own sink muted.
    local analog=${heard_by[desk_digital]# } digital=${heard_by[desk_analog]# }
    if [ -z "$analog" ] || [ -z "$digital" ] || [ "$analog" = "$digital" ] ||
        [[ "$analog$digital" == *" "* ]]; then
        fail "$server alike: passed with desk_analog muted: '$digital', with desk_digital muted: '$analog'"
        return 0
    fi
    judge plain "alike-desk_analog-$digital" --description "$family Digital Stereo"
    judge silent "alike-desk_analog-$analog"
    judge plain "alike-desk_digital-$analog" --description "$family Analog Stereo"
    judge silent "alike-desk_digital-$digital"
    # The input each recorded, the same in both rounds, and not the other's.
    local a1 a2 d1 d2
    read -r a1 a2 <<<"${input_of[$analog]}"
    read -r d1 d2 <<<"${input_of[$digital]}"
    if [ "$a1" = "$a2" ] && [ "$d1" = "$d2" ] && [ "$a1" != "$d1" ]; then
        pass "$server alike: output $analog records input $a1, output $digital input $d1"
    else
        fail "$server alike: output $analog recorded inputs $a1 $a2, output $digital $d1 $d2"
    fi
}

use_server desk-pulseaudio
echo "== $server"
check_sink desk_48k "Desk 48 kHz" plain stereo-48k
check_sink desk_51 "Desk 5.1" surround surround
check_sink desk_mono "Desk Mono" mono mono
check_alike
# Untouched so far, so the server has had time to suspend it.
check_suspended desk_stereo "Desk Stereo" plain suspended-44k

use_server desk-pipewire-pulse
echo "== $server"
check_suspended desk_stereo "Desk Stereo" plain suspended-48k
check_sink desk_51 "Desk 5.1" surround surround
check_sink desk_mono "Desk Mono" mono mono
# The stock graph runs at 48 kHz; a sink of 44.1 kHz is as a card's that takes only that.
load_module module-null-sink sink_name=vchk_desk44 "sink_properties=device.description=VchkDesk44" \
    rate=44100 channels=2
check_sink vchk_desk44 VchkDesk44 plain stereo-44k
unload_modules

if [ "$failures" -gt 0 ]; then
    echo "run_check_desk: $failures failed"
    exit 1
fi
echo "run_check_desk: every desk sink was told"
