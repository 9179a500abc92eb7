#!/usr/bin/env bash
# Drives the real Vantor under Xvfb the way a person would (mouse clicks and keys through
# xdotool) and checks what it shows and what it plays: the layout of the window, the bytes that
# "Play sound" writes to a file PCM, the server's sinks in the selector and "Play sound" on one
# of them, the tone that "Start sound" plays on a sound server (recorded from the null sink's
# monitor), the volume slider, the device selector, the capabilities dialog, the error box and
# closing while a tone plays.
#
# Usage: run_e2e.sh VANTOR E2E_TOOL LAYOUT_TOOL
# Needs the audio environment of scripts/audio-env. Artefacts go to $VANTOR_ARTIFACT_DIR.
# VANTOR_E2E_SERVER picks the sound server: pulseaudio (the PulseAudio daemon, the default) or
# pipewire-pulse, whose sinks Vantor plays on with its own stream, or pipewire (plain PipeWire,
# played on through the pipewire PCM); the other runs keep their artefacts in a subdirectory
# named after it.
set -euo pipefail

vantor=$1
tool=$2
layout=$3

for variable in VANTOR_CAPTURE_DIR VANTOR_PULSE_SINK PULSE_SERVER ALSA_CONFIG_PATH; do
    if [ -z "${!variable:-}" ]; then
        echo "run_e2e: $variable is not set; run inside the audio environment (source scripts/audio-env)" >&2
        exit 1
    fi
done

server=${VANTOR_E2E_SERVER:-pulseaudio}
case "$server" in
    pulseaudio) server_pcm=pulse ;;
    pipewire-pulse) server_pcm=pulse ;;
    pipewire) server_pcm=pipewire ;;
    *) echo "run_e2e: unknown VANTOR_E2E_SERVER $server" >&2; exit 1 ;;
esac
if [ "$server" != pulseaudio ]; then
    # The program's pulse PCM, parec and pactl all reach pipewire-pulse; its sink is PipeWire's.
    export PULSE_SERVER=${VANTOR_PIPEWIRE_PULSE_SERVER:?run inside scripts/audio-env with PipeWire}
fi

# shellcheck source=tests/e2e/e2e_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/e2e_common.sh"
require_commands run_e2e Xvfb xdotool import parec pactl xclip tesseract convert
work=$(mktemp -d /tmp/vantor-e2e.XXXXXX)
subdirectory=
[ "$server" = pulseaudio ] || subdirectory=$server
artifacts=$(artifacts_dir "$subdirectory")

xvfb_pid=
app_pid=
parec_pid=
recorder_pid=
sink_recorders=()
sink_modules=()
# Takes the test's own sinks off the server and makes the environment's sink the default again.
remove_sinks() {
    local module
    stop_pids "${sink_recorders[@]}"
    sink_recorders=()
    [ ${#sink_modules[@]} -gt 0 ] || return 0
    pactl set-default-sink "$VANTOR_PULSE_SINK" || true
    for module in "${sink_modules[@]}"; do
        pactl unload-module "$module" || true
    done
    sink_modules=()
}
cleanup() {
    stop_pids "$app_pid" "$parec_pid" "$recorder_pid" "$xvfb_pid"
    remove_sinks
    rm -rf "$work"
}
trap cleanup EXIT

die() { echo "FAIL $*"; keep_evidence; exit 1; }
keep_evidence() {
    cp -f "$work"/*.log "$work"/*.txt "$artifacts"/ 2>/dev/null || true
    [ -f "$work/recording.raw" ] && cp -f "$work/recording.raw" "$work/recording.times" "$artifacts"/ || true
}

# --- an X server of our own on a free display -------------------------------------------------
start_xvfb 1024x768x24 || die "Xvfb did not start: $(cat "$work/xvfb.log")"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
echo "display $DISPLAY"

has_focus() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }
file_size() { stat -c %s "$1" 2>/dev/null || echo 0; }
# Waits up to $3 seconds until file $1 holds at least $2 bytes and has stopped growing.
wait_capture() {
    local file=$1 bytes=$2 seconds=$3 last=-1 size
    for _ in $(seq $((seconds * 10))); do
        size=$(file_size "$file")
        if [ "$size" -ge "$bytes" ] && [ "$size" -eq "$last" ]; then
            return 0
        fi
        last=$size
        sleep 0.2
    done
    return 1
}

# Screenshots window $2 into $3 and checks it with the layout tool's kind $1 (output in $4), again
# and again for up to 10 s: a busy machine may not have painted the window yet. The last
# attempt's result stands.
check_layout() {
    local kind=$1 id=$2 png=$3 out=$4 until=$((SECONDS + 10))
    shift 4
    while :; do
        import -window "$id" "$png" 2>/dev/null &&
            "$layout" "$kind" "$png" "$@" >"$out" 2>&1 && return 0
        [ "$SECONDS" -lt "$until" ] || return 1
        sleep 0.3
    done
}
# Waits up to 10 s for the clipboard to hold text and prints it.
clipboard_text() {
    local text
    for _ in $(seq 50); do
        text=$(xclip -o -selection clipboard 2>/dev/null || true)
        [ -n "$text" ] && { printf '%s\n' "$text"; return 0; }
        sleep 0.2
    done
    return 1
}

# --- the output devices, in the order the selector lists them ------------------------------------
"$tool" devices >"$work/devices.txt"
cat "$work/devices.txt"
device_index() { awk -F'\t' -v pcm="$1" '$3 == pcm { print $1; exit }' "$work/devices.txt"; }
device_name() { awk -F'\t' -v pcm="$1" '$3 == pcm { print $2; exit }' "$work/devices.txt"; }
sink_index() { awk -F'\t' -v sink="$1" '$4 == sink { print $1; exit }' "${2:-$work/devices.txt}"; }
index_a=$(device_index vantor_out_a)
index_b=$(device_index vantor_out_b)
# The looped tone plays where a desktop user's does: on the server's sink, through Vantor's own
# stream (on plain PipeWire, which has no such sinks, on its ALSA device).
if [ "$server" = pipewire ]; then
    index_pulse=$(device_index "$server_pcm")
else
    index_pulse=$(sink_index "$VANTOR_PULSE_SINK")
fi
[ -n "$index_a" ] && [ -n "$index_b" ] && [ -n "$index_pulse" ] ||
    die "the test devices vantor_out_a, vantor_out_b and the server's are not all listed"
first_device=$(awk -F'\t' 'NR == 1 { print $2 }' "$work/devices.txt")

# --- start-up: the window and its defaults -------------------------------------------------------
rm -f "$VANTOR_CAPTURE_DIR"/*.raw
"$vantor" >"$work/app.log" 2>&1 &
app_pid=$!
window=$(wait_window '^Vantor  ' 20) || die "the main window did not appear"
main_window_controls "$window"
echo "main window $window: ${width}x${height}, menu bar $menu"

if check_layout main "$window" "$artifacts/main-window.png" "$work/layout-main.txt" "$first_device"; then
    pass "main window layout, captions and defaults match (main-window.png)"
else
    fail "main window layout:"
    grep FAIL "$work/layout-main.txt" || cat "$work/layout-main.txt"
fi
cp "$work/layout-main.txt" "$artifacts/"
read -r handle_x handle_y < <(sed -n 's/.*slider handle at x=\([0-9.]*\) y=\([0-9]*\).*/\1 \2/p' "$work/layout-main.txt") || true
read -r menu_x menu_y < <(sed -n 's/.*menu caption "Capabilities" .* at \([0-9]*\),\([0-9]*\) \([0-9]*\)x\([0-9]*\) in.*/\1 \2 \3 \4/p' \
    "$work/layout-main.txt" | awk '{ print $1 + int($3 / 2), $2 + int($4 / 2) }') || true

# Replaces the frequency text.
type_frequency() {
    click "$window" "$freq_x" "$freq_y"
    xdotool key ctrl+a
    xdotool type --delay 20 "$1"
}

# --- "Play sound" on a file PCM: exactly the block at the slider's volume --------------------------
choose_device "$index_a"
click "$window" "$play_x" "$play_y"
if wait_capture "$VANTOR_CAPTURE_DIR/vantor_out_a.raw" 176400 10; then
    if "$tool" compare-capture "$VANTOR_CAPTURE_DIR/vantor_out_a.raw" --position 10 >"$work/compare-a.txt" 2>&1; then
        pass "Play sound on $(device_name vantor_out_a): $(cat "$work/compare-a.txt")"
    else
        fail "Play sound on $(device_name vantor_out_a): $(cat "$work/compare-a.txt")"
    fi
else
    fail "Play sound wrote $(file_size "$VANTOR_CAPTURE_DIR/vantor_out_a.raw") bytes to vantor_out_a, expected 176400"
fi

# --- frequency 0: the error box, and the program stays usable ------------------------------------
type_frequency 0
click "$window" "$play_x" "$play_y"
if box=$(wait_window '^Vantor$' 10); then
    if check_layout errorbox "$box" "$artifacts/error-box.png" "$work/layout-error.txt"; then
        pass "the box titled \"Vantor\" reads \"Floating point division by zero.\" beside the error icon (error-box.png)"
    else
        fail "the error box: $(grep FAIL "$work/layout-error.txt")"
    fi
    xdotool key Return
    wait_gone '^Vantor$' 5 && pass "OK closes the error box" || fail "the error box did not close"
else
    fail "no error box for frequency 0"
fi
[ "$(file_size "$VANTOR_CAPTURE_DIR/vantor_out_a.raw")" -eq 176400 ] &&
    pass "frequency 0 played nothing" ||
    fail "frequency 0 changed the capture of vantor_out_a to $(file_size "$VANTOR_CAPTURE_DIR/vantor_out_a.raw") bytes"
type_frequency 250

# --- what is typed is what plays; Enter presses the focused button --------------------------------
# Expects exactly one played block of frequency $2 at slider position 10 on file device $1.
expect_block() {
    local pcm=$1 frequency=$2 what=$3 capture="$VANTOR_CAPTURE_DIR/$1.raw"
    if wait_capture "$capture" 176400 10 &&
        "$tool" compare-capture "$capture" --freq "$frequency" --position 10 >"$work/compare-typed.txt" 2>&1; then
        pass "$what: $frequency Hz on $(device_name "$pcm"), $(cat "$work/compare-typed.txt")"
    else
        fail "$what: expected the $frequency Hz block on $(device_name "$pcm"): $(cat "$work/compare-typed.txt" 2>/dev/null) ($(file_size "$capture") bytes)"
    fi
}
# "50" is the start of the list's "500": it must play 50 Hz.
rm -f "$VANTOR_CAPTURE_DIR"/*.raw
type_frequency 50
click "$window" "$play_x" "$play_y"
expect_block vantor_out_a 50 "typed \"50\", Play sound"
# From the amplitude field six Tab stops reach Play sound (frequency, slider, Both, Start, Stop).
rm -f "$VANTOR_CAPTURE_DIR"/*.raw
type_frequency 250
click "$window" "$amp_x" "$amp_y"
xdotool key Tab Tab Tab Tab Tab Tab Return
expect_block vantor_out_a 250 "Enter on the focused Play sound"
click "$window" "$stop_x" "$stop_y" # should the keys have reached Start sound instead

# --- another device in the selector gets the next tone --------------------------------------------
rm -f "$VANTOR_CAPTURE_DIR"/*.raw
choose_device "$index_b"
click "$window" "$play_x" "$play_y"
if wait_capture "$VANTOR_CAPTURE_DIR/vantor_out_b.raw" 176400 10 &&
    "$tool" compare-capture "$VANTOR_CAPTURE_DIR/vantor_out_b.raw" --position 10 >"$work/compare-b.txt" 2>&1; then
    pass "after the error box, choosing $(device_name vantor_out_b) sends Play sound there: $(cat "$work/compare-b.txt")"
else
    fail "Play sound after choosing $(device_name vantor_out_b): $(cat "$work/compare-b.txt" 2>/dev/null) ($(file_size "$VANTOR_CAPTURE_DIR/vantor_out_b.raw") bytes)"
fi
[ "$(file_size "$VANTOR_CAPTURE_DIR/vantor_out_a.raw")" -eq 0 ] &&
    pass "nothing more went to $(device_name vantor_out_a)" ||
    fail "$(device_name vantor_out_a) received $(file_size "$VANTOR_CAPTURE_DIR/vantor_out_a.raw") bytes"

# --- the capabilities dialog ----------------------------------------------------------------------
click "$window" "${menu_x:-38}" "${menu_y:-9}"
if dialog=$(wait_window '^Audio device capabilities$' 10); then
    if check_layout dialog "$dialog" "$artifacts/capabilities-dialog.png" "$work/layout-dialog.txt"; then
        pass "capabilities dialog layout matches (capabilities-dialog.png)"
    else
        fail "capabilities dialog layout: $(grep FAIL "$work/layout-dialog.txt")"
    fi
    cp "$work/layout-dialog.txt" "$artifacts/"
    printf '' | xclip -selection clipboard
    click "$dialog" 200 100
    # Keys go where the X focus is; a busy program takes a while to move it to the dialog.
    poll_for 5 has_focus "$dialog" || echo "note: the dialog did not take the focus within 5 s"
    xdotool key ctrl+a ctrl+c
    clipboard_text >"$work/report.txt" || true
    missing=
    for line in "*** waveOut devices ***" "*** waveIn devices ***" "*** 'Mixer' devices ***"; do
        grep -qxF "$line" "$work/report.txt" || missing+=" [$line]"
    done
    while IFS=$'\t' read -r _ name _; do
        grep -qxF "$name" "$work/report.txt" || missing+=" [$name]"
    done <"$work/devices.txt"
    [ -z "$missing" ] && pass "the dialog shows the report with every output device" ||
        fail "the report in the dialog lacks:$missing"
    click "$dialog" $((232 + 37)) $((272 + 12))
    wait_gone '^Audio device capabilities$' 5 && pass "OK closes the dialog" || fail "OK did not close the dialog"
else
    fail "the capabilities dialog did not appear"
fi

# --- the server's own outputs: three sinks of their own names, the second the default ------------
if [ "$server" != pipewire ]; then
    names=(vantor_e2e_one vantor_e2e_two vantor_e2e_three)
    descriptions=("Vantor One" "Vantor Two" "Vantor Three")
    for i in 0 1 2; do
        module=$(pactl load-module module-null-sink "sink_name=${names[$i]}" norewinds=1 \
            rate=44100 channels=2 "sink_properties=\"device.description='${descriptions[$i]}'\"") ||
            die "the null sink ${names[$i]} could not be loaded"
        sink_modules+=("$module")
    done
    pactl set-default-sink vantor_e2e_two
    # The selector reads the list when it is opened; the tool reads it the same way.
    poll_for 10 sh -c '"$1" devices | grep -q "	vantor_e2e_three\$"' _ "$tool" ||
        fail "the new sinks did not show up in the list"
    "$tool" devices >"$work/devices-sinks.txt"
    cat "$work/devices-sinks.txt"
    order=$(awk -F'\t' '$4 ~ /^vantor_e2e_/ { printf "%s%s", sep, $2; sep = ", " }' "$work/devices-sinks.txt")
    top=$(awk -F'\t' 'NR == 1 { print $2 }' "$work/devices-sinks.txt")
    [ "$top" = "Vantor Two" ] && [ "$order" = "Vantor Two, Vantor One, Vantor Three" ] &&
        pass "the sinks are listed by description, the default first: $order" ||
        fail "the sinks are listed as \"$order\" with \"$top\" first (expected Vantor Two first, then One, Three)"
    third=$(sink_index vantor_e2e_three "$work/devices-sinks.txt")

    for i in 0 1 2; do
        parec --device="${names[$i]}.monitor" --raw --format=s16le --rate=44100 --channels=2 \
            --latency-msec=40 >"$work/sink-$i.raw" &
        sink_recorders+=($!)
    done
    poll_for 10 test -s "$work/sink-2.raw" || fail "no recorder got sound from the third sink's monitor"
    choose_device "${third:-0}"
    click "$window" "$play_x" "$play_y"
    sleep 3
    stop_pids "${sink_recorders[@]}"
    sink_recorders=()
    if "$tool" compare-capture "$work/sink-2.raw" --position 10 --recorded yes \
        >"$work/compare-sink.txt" 2>&1; then
        pass "Play sound on Vantor Three: its monitor recorded $(cat "$work/compare-sink.txt")"
    else
        fail "Play sound on Vantor Three: $(cat "$work/compare-sink.txt")"
    fi
    for i in 0 1; do
        [ -s "$work/sink-$i.raw" ] && cmp -s -n "$(file_size "$work/sink-$i.raw")" "$work/sink-$i.raw" /dev/zero &&
            pass "${descriptions[$i]} stayed silent" ||
            fail "${descriptions[$i]} played sound too, or was not recorded ($(file_size "$work/sink-$i.raw") bytes)"
    done

    # While a tone loops, the server (and so the desktop's volume control) shows whose it is.
    click "$window" "$start_x" "$start_y"
    poll_for 10 sh -c 'pactl list sink-inputs | grep -q "application.name = \"Vantor\""' ||
        fail "no stream of Vantor's on the server while the tone loops"
    pactl list sink-inputs >"$work/sink-inputs.txt"
    click "$window" "$stop_x" "$stop_y"
    third_sink=$(pactl list short sinks | awk '$2 == "vantor_e2e_three" { print $1 }')
    missing=
    for property in 'application.name = "Vantor"' 'application.icon_name = "org.vantor.Vantor"' \
        'media.role = "test"' 'media.name = "Tone 250 Hz"'; do
        grep -qF "$property" "$work/sink-inputs.txt" || missing+=" [$property]"
    done
    grep -qx "[[:space:]]*Sink: $third_sink" "$work/sink-inputs.txt" || missing+=" [Sink: $third_sink]"
    [ -z "$missing" ] && pass "pactl shows the looping stream as Vantor's, its icon, role and tone, on Vantor Three" ||
        fail "pactl list sink-inputs lacks:$missing"
    remove_sinks
    poll_for 10 sh -c '! "$1" devices | grep -q "	vantor_e2e_"' _ "$tool" ||
        fail "the removed sinks stayed in the list"
fi

# --- looped tone on the paced sound-server device, recorded from the sink's monitor ----------------
choose_device "$index_pulse"
mkfifo "$work/recording.fifo"
"$tool" record "$work/recording.raw" "$work/recording.times" <"$work/recording.fifo" &
recorder_pid=$!
# (A recorder with a latency of a few milliseconds that misses a pipewire-pulse cycle gets a
# quantum of silence in place of the sound: a break that was never played.)
parec --device="$VANTOR_PULSE_SINK.monitor" --raw --format=s16le --rate=44100 --channels=2 \
    --latency-msec=40 >"$work/recording.fifo" &
parec_pid=$!
poll_for 10 test -s "$work/recording.raw" || fail "the recorder got no sound from the sink's monitor"

stamp() { echo "$EPOCHREALTIME"; }
t_start1=$(stamp); click "$window" "$start_x" "$start_y"
sleep 3.8
# The slider by keyboard: give it the focus by clicking its handle, then three steps left.
# (Where the layout check could not measure the handle: position 10 of 15 on a 150-pixel slider.)
click "$window" "$(printf '%.0f' "${handle_x:-225}")" "${handle_y:-$((menu + 113))}"
t_keys=$(stamp); xdotool key Left Left Left
sleep 1.5
t_stop1=$(stamp); click "$window" "$stop_x" "$stop_y"
sleep 1
t_start2=$(stamp); click "$window" "$start_x" "$start_y"
sleep 1.5
t_stop2=$(stamp); click "$window" "$stop_x" "$stop_y"
sleep 1
t_start3=$(stamp); click "$window" "$start_x" "$start_y"
sleep 1.5
t_stop3=$(stamp); click "$window" "$stop_x" "$stop_y"
sleep 1

# --- closing the window while a tone plays ----------------------------------------------------------
t_start4=$(stamp); click "$window" "$start_x" "$start_y"
sleep 1.5
streams=$(pactl list short sink-inputs | wc -l)
[ "$streams" -eq 1 ] && pass "one stream on the $server server while the tone plays" ||
    fail "$streams streams on the $server server while the tone plays (expected 1)"
t_close=$(stamp); "$tool" close-window "$window"
exit_code=
for _ in $(seq 100); do
    if ! kill -0 "$app_pid" 2>/dev/null; then
        set +e; wait "$app_pid"; exit_code=$?; set -e
        app_pid=
        break
    fi
    sleep 0.1
done
if [ -z "$exit_code" ]; then
    fail "the program did not end within 10 s of closing its window"
else
    [ "$exit_code" -eq 0 ] && pass "closing the window while playing ends the program with exit code 0" ||
        fail "the program ended with exit code $exit_code"
fi
sleep 0.5
streams=$(pactl list short sink-inputs | wc -l)
[ "$streams" -eq 0 ] && pass "no stream is left behind on the $server server" ||
    fail "$streams stream(s) left behind on the $server server: $(pactl list short sink-inputs)"
sleep 0.5
kill "$parec_pid" 2>/dev/null || true
wait "$parec_pid" 2>/dev/null || true
parec_pid=
wait "$recorder_pid" 2>/dev/null || true
recorder_pid=

# --- what the sink played ---------------------------------------------------------------------------
"$tool" analyze "$work/recording.raw" "$work/recording.times" >"$work/tone-events.txt" || die "the recording could not be analysed"
cat "$work/tone-events.txt"
cp "$work/tone-events.txt" "$artifacts/"
{
    echo "start1 $t_start1"; echo "keys $t_keys"; echo "stop1 $t_stop1"
    echo "start2 $t_start2"; echo "stop2 $t_stop2"; echo "start3 $t_start3"; echo "stop3 $t_stop3"
    echo "start4 $t_start4"; echo "close $t_close"
} >"$work/clicks.txt"
cp "$work/clicks.txt" "$artifacts/"

# The expected story: four tones; the first starts at position 10, steps down to 7 with the three
# key presses and runs unbroken over at least three loop boundaries; each tone ends after its
# stop (or the close). Any break, resync or unmatched frame fails. A dropout is a stretch that the
# recorder itself lost (its arrival clock shows the frames missing there, as many as the tone
# skipped): a stalled recorder, not a break in what the program played.
while read -r _ dropout; do
    echo "note: the recording lost frames here, not the tone: $dropout"
done < <(grep '^dropout ' "$work/tone-events.txt")
sequence=$(awk '$1 ~ /^(onset|level|break|resync|end)$/ && !($1 == "level" && last == "level") { printf "%s ", $1 }
    $1 ~ /^(onset|level|break|resync|end)$/ { last = $1 }' "$work/tone-events.txt")
[ "$sequence" = "onset level end onset end onset end onset end " ] &&
    pass "four unbroken tones, the first with a level change: $sequence" ||
    fail "the recording shows \"$sequence\", expected \"onset level end onset end onset end onset end\""
unmatched=$(sed -n 's/.* unmatched=\([0-9]*\).*/\1/p' "$work/tone-events.txt")
[ "$unmatched" = 0 ] || fail "$unmatched recorded frames belong to no tone"

field() { sed -n "s/.* $2=\([^ ]*\).*/\1/p" <<<"$1"; }
mapfile -t onsets < <(grep '^onset ' "$work/tone-events.txt")
mapfile -t ends < <(grep '^end ' "$work/tone-events.txt")
mapfile -t levels < <(grep '^level ' "$work/tone-events.txt")
starts=("$t_start1" "$t_start2" "$t_start3" "$t_start4")
stops=("$t_stop1" "$t_stop2" "$t_stop3" "$t_close")
if [ "${#onsets[@]}" -eq 4 ] && [ "${#ends[@]}" -eq 4 ] && [ "${#levels[@]}" -ge 1 ]; then
    # The recording's timeline comes from the earliest arrivals of its chunks, so it can run
    # early by up to one period of the sink. No tone can sound before its click: the largest
    # lead of an onset over its click measures that error, and every delay below is corrected
    # by it, so that no delay is measured too short.
    bias=0
    for i in 0 1 2 3; do
        bias=$(awk -v b="$bias" -v c="${starts[$i]}" -v o="$(field "${onsets[$i]}" time)" \
            'BEGIN { d = c - o; printf "%.4f", (d > b ? d : b) }')
    done
    delay() { awk -v a="$1" -v b="$2" -v e="$bias" 'BEGIN { printf "%.3f", a - b + e }'; }
    echo "timeline correction: $bias s"

    frames=$(( $(field "${ends[0]}" frame) - $(field "${onsets[0]}" frame) ))
    loops=$(field "${ends[0]}" loops)
    awk -v f="$frames" -v l="$loops" 'BEGIN { exit !(f >= 3 * 44100 && l >= 3) }' &&
        pass "the looped tone ran unbroken for $frames frames over $loops loop boundaries" ||
        fail "the looped tone ran unbroken for only $frames frames over $loops loop boundaries"

    first=${levels[0]} last=${levels[${#levels[@]} - 1]}
    [ "$(field "${onsets[0]}" position)" = 10 ] && [ "$(field "$first" from)" = 10 ] &&
        [ "$(field "$last" position)" = 7 ] &&
        pass "the level followed the keys from slider position 10 to 7 in ${#levels[@]} step(s)" ||
        fail "the level went from $(field "$first" from) to $(field "$last" position), expected 10 to 7"
    # A new level applies to the frames written after the key press; what the layer has already
    # handed to the sound server (its buffer, about 100 ms) still plays at the old level.
    level_delay=$(delay "$(field "$first" time)" "$t_keys")
    awk -v d="$level_delay" 'BEGIN { exit !(d <= 0.25) }' &&
        pass "the recorded level changed ${level_delay} s after the key press (limit 0.25 s)" ||
        fail "the recorded level changed ${level_delay} s after the key press (limit 0.25 s)"

    # Stop: silence at most 100 ms after the click in the best of three stops and never later
    # than 300 ms. A layer that lets its buffer play out cannot make 100 ms even once; a busy
    # machine can delay the handling of a single click.
    delays=
    for i in 0 1 2; do
        delays+="$(delay "$(field "${ends[$i]}" time)" "${stops[$i]}") "
    done
    awk -v list="$delays" 'BEGIN { n = split(list, d, " "); min = 99; max = -99
            for (i = 1; i <= n; i++) { if (d[i] < min) min = d[i]; if (d[i] > max) max = d[i] }
            exit !(min <= 0.100 && max <= 0.300) }' &&
        pass "Stop sound silenced the tone after ${delays}s (best <= 0.100, all <= 0.300)" ||
        fail "Stop sound silenced the tone after ${delays}s (best <= 0.100, all <= 0.300)"
    for i in 1 2; do
        awk -v a="$(field "${onsets[$i]}" frame)" -v b="$(field "${ends[$((i - 1))]}" frame)" 'BEGIN { exit !(a > b) }' &&
            pass "Start sound after a stop plays again (tone $((i + 1)) at position $(field "${onsets[$i]}" position))" ||
            fail "tone $((i + 1)) did not follow the stop of tone $i"
    done
    close_delay=$(delay "$(field "${ends[3]}" time)" "$t_close")
    awk -v d="$close_delay" 'BEGIN { exit !(d <= 0.5) }' &&
        pass "closing the window silenced the tone after ${close_delay} s (limit 0.5 s)" ||
        fail "closing the window silenced the tone after ${close_delay} s (limit 0.5 s)"
fi

if [ "$failures" -ne 0 ]; then
    keep_evidence
    echo "$failures check(s) failed; evidence in $artifacts"
    exit 1
fi
cp -f "$work/app.log" "$artifacts/" 2>/dev/null || true
echo "all end-to-end checks passed; screenshots in $artifacts"
