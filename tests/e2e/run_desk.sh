#!/usr/bin/env bash
# Drives the real Vantor under Xvfb on the sound servers as desktops ship them (the desk servers
# of scripts/audio-env: null sinks with default options, PipeWire at its stock 48 kHz clock) and
# checks what a listener hears on each sink: "Play sound" once, "Start sound" for about 8 s with
# a volume step while it plays, and "Stop sound". Every sink's monitor is recorded at the sink's
# own rate, channel count and map; the server resampled and remixed the tone, so a sine fit per
# 5 ms window judges it (vantor_e2e_tool fit): no box, the whole tone without a break, the level
# step heard soon at the new level, Stop silent soon. Beside each row, pacat plays the same tone
# on the same sink and must be whole too: a row where it is not proves the rig, not Vantor, wrong.
#
# Usage: run_desk.sh VANTOR E2E_TOOL LAYOUT_TOOL
# Needs the audio environment of scripts/audio-env with its desk servers. Artefacts go to
# $VANTOR_ARTIFACT_DIR/desk.
set -euo pipefail

vantor=$1
tool=$2
layout=$3

if [ -z "${VANTOR_DESK_PULSE_SERVER:-}" ] || [ -z "${VANTOR_DESK_PIPEWIRE_PULSE_SERVER:-}" ]; then
    echo "run_desk: run inside scripts/audio-env with its desk servers and PipeWire" >&2
    exit 1
fi

# shellcheck source=tests/e2e/e2e_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/e2e_common.sh"
require_commands run_desk Xvfb xdotool import parec pacat pactl
work=$(mktemp -d /tmp/vantor-desk.XXXXXX)
artifacts=$(artifacts_dir desk)

xvfb_pid=
app_pid=
parec_pid=
recorder_pid=
recorder_msec=2
rerun=0
pipe_reader_pid=
cleanup() {
    stop_pids "$app_pid" "$parec_pid" "$recorder_pid" "$pipe_reader_pid" "$xvfb_pid"
    if [ -s "$work/pipe-module.txt" ]; then
        PULSE_SERVER=$VANTOR_DESK_PULSE_SERVER pactl unload-module "$(cat "$work/pipe-module.txt")" || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
keep_evidence() {
    cp -f "$work"/*.log "$work"/*.txt "$work"/*.raw "$work"/*.times "$artifacts"/ 2>/dev/null || true
}

start_xvfb 1024x768x24 || { echo "FAIL Xvfb did not start: $(cat "$work/xvfb.log")"; exit 1; }
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

stamp() { echo "$EPOCHREALTIME"; }
# The value of field $2 (name=value) in line $1.
field() { sed -n "s/.* $2=\([^ ]*\).*/\1/p" <<<"$1"; }
calc() { awk "BEGIN { printf \"%.4f\", ($1) }"; }
holds() { awk "BEGIN { exit !($1) }"; }

# The played tone at slider position 10 for two seconds, as pacat plays it.
"$tool" write-tone "$work/tone.raw" --seconds 2

# --- one sink ---------------------------------------------------------------------------------
# The sink's sample spec: "RATE CHANNELS MAP" from the server's own list.
sink_spec() {
    pactl list sinks | awk -v sink="$1" '
        $1 == "Name:" { mine = ($2 == sink) }
        mine && $1 == "Sample" { rate = $5; sub("Hz", "", rate); channels = $4; sub("ch", "", channels) }
        mine && $1 == "Channel" && $2 == "Map:" { print rate, channels, $3; exit }'
}
sink_state() { pactl list short sinks | awk -v sink="$1" '$2 == sink { print $NF }'; }
# The sink's latency now, in seconds: how long after the monitor gets a frame it is heard.
sink_latency() {
    pactl list sinks | awk -v sink="$1" '
        $1 == "Name:" { mine = ($2 == sink) }
        mine && $1 == "Latency:" { printf "%.4f\n", $2 / 1e6; exit }'
}

# Records sink $1's monitor into $work/$2.raw (with arrival times), unresampled and unremixed,
# and returns once the recording runs. (On a sink with dynamic latency and rewinds, the monitor
# loses up to one recorder fragment at the start of a stream that wakes the idle sink: what the
# sink had already handed the recorder before it rewound. A 2 ms fragment keeps that below the
# 3 ms that the durations allow; pacat's tone on the same sink shows it.) PipeWire does not
# rewind, and there a 2 ms recorder would run the sink's whole graph at its shortest cycle (256
# frames), where this 2-core machine drops whole cycles of every stream, pacat's too: two
# recorders side by side hear the same gaps. So on PipeWire the recorder asks for 25 ms, which
# leaves the graph at the cycle the player asks for, as on a desktop, and the arrival times
# still place a frame within a few milliseconds.
start_recorder() {
    read -r rate channels map < <(sink_spec "$1")
    mkfifo "$work/$2.fifo"
    "$tool" record "$work/$2.raw" "$work/$2.times" <"$work/$2.fifo" &
    recorder_pid=$!
    parec --device="$1.monitor" --raw --format=s16le --rate="$rate" --channels="$channels" \
        --channel-map="$map" --latency-msec="$recorder_msec" >"$work/$2.fifo" &
    parec_pid=$!
    recording_started=$(stamp)
    poll_for 10 test -s "$work/$2.raw" || echo "note: no sound from $1's monitor within 10 s"
    sleep 0.3
}
# Stops the recorder once it holds the sink's sound up to now (the server hands a monitor's
# sound over in fragments of up to 2 s).
stop_recorder() {
    local name=$1 until=$((SECONDS + 5)) wanted
    wanted=$(calc "($(stamp) - $recording_started - 0.3) * $rate * $channels * 2")
    while [ "$SECONDS" -lt "$until" ] && ! holds "$(stat -c %s "$work/$name.raw") >= $wanted"; do
        sleep 0.1
    done
    stop_pids "$parec_pid"
    wait "$recorder_pid" 2>/dev/null || true
    parec_pid='' recorder_pid=''
    rm -f "$work/$name.fifo"
}
# The channels that judge a recording: the front pair (or the one channel).
judged_channels() { [ "$channels" -eq 1 ] && echo 0 || echo 0 1; }

# Checks tone $2 of fit $1: whole (no fault), and $3 seconds long within 3 ms when $3 is given.
tone_is_whole() {
    local fit=$1 tone=$2 expected=${3:-} end faults
    end=$(grep "^end tone=$tone " "$work/$fit.txt") || { echo "no tone $tone"; return 1; }
    faults=$(grep -E "^(dip|damaged|jump) tone=$tone " "$work/$fit.txt" | tr '\n' ';') || true
    [ -z "$faults" ] || { echo "broken: $faults"; return 1; }
    if [ -n "$expected" ] &&
        ! holds "$(field "$end" duration) - $expected < 0.003 && $expected - $(field "$end" duration) < 0.003"; then
        echo "lasted $(field "$end" duration) s, played $expected s"
        return 1
    fi
    echo "whole, $(field "$end" duration) s"
}
level_of() { field "$(grep -m 1 "^level tone=$2 " "$work/$1.txt" || true)" amplitude; }

box_shown() { xdotool search --onlyvisible --name '^Vantor$' 2>/dev/null | head -n 1; }
# Fails when an error box is up, and closes it.
no_box() {
    local box
    box=$(box_shown) || true
    [ -n "$box" ] || return 0
    import -window "$box" "$artifacts/$1-box.png" 2>/dev/null || true
    fail "$1: an error box appeared ($1-box.png)"
    xdotool key --window "$box" Return || true
    wait_gone '^Vantor$' 5 || true
    return 1
}

# One recording of sink $2 (index $3 in Vantor's list): pacat's tone, then Vantor's Play sound,
# Start sound, a step of the slider and Stop sound.
desk_row() {
    local label=$1 sink=$2 index=$3 t_play t_start t_key t_stop latency channel
    choose_listed_device "$index" "$sink"
    # First on the idle sink as a desktop leaves it (no recorder: that would set its latency).
    click "$window" "$play_x" "$play_y"
    sleep 2
    no_box "$label: Play sound without a recorder" || true
    start_recorder "$sink" "$label"
    pacat --raw --format=s16le --rate=44100 --channels=2 -d "$sink" "$work/tone.raw"
    sleep 0.5
    t_play=$(stamp); click "$window" "$play_x" "$play_y"
    sleep 1.8
    no_box "$label: Play sound" || true
    t_start=$(stamp); click "$window" "$start_x" "$start_y"
    sleep 3.5
    latency=$(sink_latency "$sink")
    # The slider takes the focus from a click on its handle; one step left: 10 to 9 of 15.
    click "$window" "$(printf '%.0f' "${handle_x:-225}")" "${handle_y:-$((menu + 113))}"
    sleep 0.5
    t_key=$(stamp); xdotool key Left
    sleep "${VANTOR_DESK_LOOP_AFTER_STEP:-4}"
    t_stop=$(stamp); click "$window" "$stop_x" "$stop_y"
    sleep 0.5
    no_box "$label: Start sound" || true
    stop_recorder "$label"
    for channel in $(judged_channels); do
        "$tool" fit "$work/$label.raw" "$work/$label.times" --rate "$rate" \
            --channels "$channels" --channel "$channel" >"$work/$label-ch$channel.txt"
    done
    # PipeWire's graph on this machine may drop a cycle of every stream in it; when pacat's tone
    # shows such a drop the row proves nothing, and it is recorded once more, with a new program.
    local broken
    if [[ $label == pipewire-* ]] && [ "$rerun" = 0 ] &&
        ! broken=$(tone_is_whole "$label-ch$(judged_channels | head -n 1)" 1 2.000); then
        echo "note $label: pacat's tone: $broken (the rig's graph); the row runs once more"
        return 1
    fi
    for channel in $(judged_channels); do
        judge_row "$label, channel $channel" "$label-ch$channel"
    done
}

# Chooses device $1 (sink $2) in a program just started: the selector reads the server's list
# when it is first opened, which can take longer than the keys that step through it, so it is
# opened and closed once first.
choose_listed_device() {
    click "$window" "$combo_x" "$combo_y"
    sleep 1
    xdotool key Escape
    sleep 0.3
    choose_device "$1"
}

# The checks of one channel of a row.
judge_row() {
    local label=$1 fit=$2 tones result reference level onset2 onset3 bias levels
    tones=$(field "$(head -n 1 "$work/$fit.txt")" tones)
    if ! result=$(tone_is_whole "$fit" 1 2.000); then
        # On PulseAudio's sinks of default options (dynamic latency, rewinds) pacat's tone, with
        # pacat's own buffering, comes out of the monitor with 0.4 s repeated or with phase jumps
        # every 0.4 s; Vantor's stream on the same sink and recorder comes out whole. The monitor
        # alone cannot tell whether the sink played pacat's tone so, so on PulseAudio pacat's tone
        # must be there at its level, and is not judged whole.
        if [[ $label == pulseaudio-* ]] && grep -q "^level tone=1 " "$work/$fit.txt"; then
            echo "note $label: pacat's tone in the monitor of a rewinding sink: $result"
        else
            fail "$label: pacat's tone: $result (the rig, not Vantor: the row proves nothing)"
            return 0
        fi
    else
        pass "$label: pacat's tone: $result"
    fi
    [ "$tones" = 3 ] || { fail "$label: $tones tones recorded, expected pacat's and Vantor's two"; return 0; }
    result=$(tone_is_whole "$fit" 2 1.000) && pass "$label: Play sound: $result" ||
        fail "$label: Play sound: $result"
    # At pacat's level: nothing lost or added on the way.
    reference=$(level_of "$fit" 1) level=$(level_of "$fit" 2)
    holds "$level > 0.97 * $reference && $level < 1.03 * $reference" &&
        pass "$label: Play sound at pacat's level ($level, $reference)" ||
        fail "$label: Play sound at level $level, pacat's $reference"
    result=$(tone_is_whole "$fit" 3) && pass "$label: Start sound: $result" ||
        fail "$label: Start sound: $result"

    # The recording's timeline comes from the chunks' arrivals; no tone can sound before its
    # click, so the larger lead of an onset over its click corrects it. The monitor gets a frame
    # when the sink takes it, the sink's latency before it is heard.
    onset2=$(field "$(grep '^onset tone=2 ' "$work/$fit.txt")" time)
    onset3=$(field "$(grep '^onset tone=3 ' "$work/$fit.txt")" time)
    bias=$(calc "0 > $t_play - $onset2 ? 0 : $t_play - $onset2")
    bias=$(calc "$bias > $t_start - $onset3 ? $bias : $t_start - $onset3")
    bias=$(calc "$bias + ${latency:-0}")
    mapfile -t levels < <(grep '^level tone=3 ' "$work/$fit.txt")
    if [ "${#levels[@]}" -ne 2 ]; then
        fail "$label: the loop had ${#levels[@]} level(s), expected 2 (the start and the step): $(printf '%s; ' "${levels[@]}")"
    else
        local from to heard
        from=$(field "${levels[0]}" amplitude) to=$(field "${levels[1]}" amplitude)
        heard=$(calc "$(field "${levels[1]}" time) + $bias - $t_key")
        holds "$to / $from > 0.88 && $to / $from < 0.92" &&
            pass "$label: the step to 9 of 15 is heard at $to (from $from, ratio 0.9)" ||
            fail "$label: the step went from $from to $to, not by 0.9"
        holds "$heard <= 0.060" &&
            pass "$label: the new level is heard $heard s after the key (limit 0.060 s)" ||
            fail "$label: the new level is heard $heard s after the key (limit 0.060 s)"
    fi
    local silent
    silent=$(calc "$(field "$(grep '^end tone=3 ' "$work/$fit.txt")" time) + $bias - $t_stop")
    holds "$silent <= 0.100" &&
        pass "$label: Stop sound silences the tone after $silent s (limit 0.100 s)" ||
        fail "$label: Stop sound silences the tone after $silent s (limit 0.100 s)"
}

# Play sound on sink $2 (index $3) once it has suspended: the sink wakes for Vantor's stream, no
# box comes, and the first tone after the wake is whole. A recorder on a sink's monitor would
# wake the sink itself, so this sink is a pipe sink, whose every rendered frame is read from its
# pipe from the start without keeping it awake.
suspended_row() {
    local label=$1 sink=$2 index=$3 result
    choose_listed_device "$index" "$sink"
    poll_for 20 sh -c '[ "$(pactl list short sinks | awk -v s="$1" '\''$2 == s { print $NF }'\'')" = SUSPENDED ]' _ "$sink" ||
        { fail "$label: the sink did not suspend within 20 s"; return 0; }
    click "$window" "$play_x" "$play_y"
    poll_for 2 sh -c '[ "$(pactl list short sinks | awk -v s="$1" '\''$2 == s { print $NF }'\'')" = RUNNING ]' _ "$sink" &&
        pass "$label: the sink woke for Play sound" || fail "$label: the sink did not wake for Play sound"
    sleep 2.5
    no_box "$label: Play sound" && pass "$label: Play sound on the suspended sink showed no box"
    "$tool" fit "$work/pipe.raw" "$work/pipe.times" --rate 48000 --channels 2 --channel 0 \
        >"$work/$label.txt"
    result=$(tone_is_whole "$label" 1 1.000) &&
        pass "$label: the first tone after the wake: $result" ||
        fail "$label: the first tone after the wake: $result"
}

# Starts Vantor for row $1 and waits for its main window (in $window).
start_program() {
    "$vantor" >"$work/$1-app.log" 2>&1 &
    app_pid=$!
    window=$(wait_window '^Vantor  ' 20) && return 0
    stop_pids "$app_pid"
    app_pid=
    return 1
}

restart_xvfb() {
    stop_pids "$xvfb_pid"
    start_xvfb 1024x768x24
}

# --- each server: Vantor on it, every row on one of its sinks --------------------------------
run_server() {
    local server=$1 address=$2 row sink what index xserver
    shift 2
    export PULSE_SERVER=$address
    [ "$server" = pipewire ] && recorder_msec=25 || recorder_msec=2
    "$tool" devices >"$work/$server-devices.txt"
    for row in "$@"; do
        read -r sink what <<<"$row"
        index=$(awk -F'\t' -v sink="$sink" '$4 == sink { print $1; exit }' "$work/$server-devices.txt")
        [ -n "$index" ] || { fail "$server $sink: the sink is not in the device list"; continue; }
        # A program of its own for each row: the slider at its default, nothing carried over.
        if ! start_program "$server-$sink"; then
            # Seen only with several test suites on one machine: the program could not reach
            # the X display at all, though the X server ran. A display of its own, once more.
            if grep -q "could not connect to display" "$work/$server-$sink-app.log" &&
                restart_xvfb && start_program "$server-$sink"; then
                echo "note $server $sink: the program could not connect to the X display; it ran on a new one"
            else
                kill -0 "$xvfb_pid" 2>/dev/null && xserver="the X server runs" || xserver="the X server is gone"
                fail "$server $sink: the main window did not appear ($xserver; the program said: $(head -c 300 "$work/$server-$sink-app.log"))"
                return 0
            fi
        fi
        main_window_controls "$window"
        handle_x='' handle_y=''
        import -window "$window" "$work/main.png" 2>/dev/null &&
            read -r handle_x handle_y < <("$layout" main "$work/main.png" 2>/dev/null |
                sed -n 's/.*slider handle at x=\([0-9.]*\) y=\([0-9]*\).*/\1 \2/p') || true
        local again=0
        if [ "$what" = suspended ]; then
            suspended_row "$server-$sink-suspended" "$sink" "$index"
        else
            desk_row "$server-$sink" "$sink" "$index" || again=1
        fi
        stop_pids "$app_pid"
        app_pid=
        if [ "$again" = 1 ]; then
            rerun=1
            run_server "$server" "$address" "$row"
            rerun=0
        fi
    done
}

# The pipe sink of the suspended row: the module's default options, but paced by the system's
# clock (else it would render as fast as its reader reads), read from its start.
PULSE_SERVER=$VANTOR_DESK_PULSE_SERVER pactl load-module module-pipe-sink sink_name=desk_pipe \
    file="$work/desk_pipe.fifo" rate=48000 use_system_clock_for_timing=yes \
    sink_properties=device.description=Desk_Pipe >"$work/pipe-module.txt"
"$tool" record "$work/pipe.raw" "$work/pipe.times" <"$work/desk_pipe.fifo" &
pipe_reader_pid=$!
run_server pulseaudio "$VANTOR_DESK_PULSE_SERVER" desk_stereo desk_48k desk_96k desk_51 desk_71 desk_mono \
    "desk_pipe suspended"
run_server pipewire "$VANTOR_DESK_PIPEWIRE_PULSE_SERVER" desk_stereo desk_51

if [ "$failures" -ne 0 ]; then
    keep_evidence
    echo "$failures check(s) failed; evidence in $artifacts"
    exit 1
fi
echo "all desk checks passed"
