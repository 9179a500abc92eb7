#!/usr/bin/env bash
# vantor-check against real faults of a sound server's output, on the PulseAudio daemon and on
# pipewire-pulse: on null sinks of its own (loaded with pactl, unloaded at the end) it checks a
# plain sink, swapped channels, a muted sink and one at volume 0, a sink 6 dB down, a second
# client playing noise into the sink, a route through a 250 ms loopback, and a sink muted for a
# moment mid-tone (on the servers as desktops ship them, the faults on 48 kHz sinks of the
# module's default options); then the command line's errors. check_faults.py reads each JSON result and
# checks the figures as well as the verdicts; the exit status is checked here.
#
# Usage: run_check_faults.sh VANTOR_CHECK
# Needs the audio environment of scripts/audio-env. VANTOR_CHECK_SERVERS picks the servers
# (default: "pulseaudio pipewire-pulse"; also desk-pulseaudio and desk-pipewire-pulse, the servers
# as desktops ship them, whose sinks are 48 kHz ones of the module's default options).
set -euo pipefail

check=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# shellcheck source=tests/e2e/e2e_common.sh
source "$here/e2e_common.sh"
# shellcheck source=tests/e2e/check_common.sh
source "$here/check_common.sh"
require_commands run_check_faults pactl pacat python3
work=$(mktemp -d /tmp/vantor-check-faults.XXXXXX)

frequency=250
noise_pid=
check_pid=

cleanup() {
    stop_pids "$noise_pid" "$check_pid"
    unload_modules
    rm -rf "$work"
}
trap cleanup EXIT

# A null sink called vchk_$1, listed by Vantor as Vchk$1 (its monitor as "Monitor of Vchk$1"),
# with the options of $sink_options.
null_sink() {
    # shellcheck disable=SC2086 # several options
    load_module module-null-sink "sink_name=vchk_$1" "sink_properties=device.description=Vchk$1" \
        $sink_options channels=2
}

check_plain() {
    null_sink Plain || return 1
    if run_check plain 0 --output VchkPlain; then
        judge plain plain
    fi
}

# module-remap-sink hands its left to the master's right and its right to the master's left;
# the master's monitor hears what the remap sink made of the tone.
check_swapped() {
    null_sink SwapBase || return 1
    load_module module-remap-sink sink_name=vchk_swapped master=vchk_SwapBase channels=2 \
        channel_map=front-left,front-right master_channel_map=front-right,front-left remix=no \
        sink_properties=device.description=VchkSwapped || return 1
    if run_check swapped 1 --output VchkSwapped --input "Monitor of VchkSwapBase"; then
        judge swapped swapped
    fi
}

check_silent() {
    null_sink Muted || return 1
    pactl set-sink-mute vchk_Muted 1 || return 1
    if run_check muted 1 --output VchkMuted; then
        judge silent muted
    fi
    null_sink Zero || return 1
    pactl set-sink-volume vchk_Zero 0 || return 1
    if run_check volume0 1 --output VchkZero; then
        judge silent volume0
    fi
}

check_quieter() {
    null_sink Quiet || return 1
    # A linear factor of 0.501187 is -6.0 dB.
    pactl set-sink-volume vchk_Quiet 0.501187 || return 1
    if run_check minus6db 1 --output VchkQuiet; then
        judge quieter minus6db
    fi
}

# Another client plays noise 40 dB below full scale into the sink for the whole check.
check_noisy() {
    null_sink Noisy || return 1
    python3 -c '
import random, struct, sys
random.seed(1)
frames = 44100 * 20
sys.stdout.buffer.write(struct.pack("<%dh" % (2 * frames),
                        *(max(-32768, min(32767, int(random.gauss(0, 328)))) for _ in range(2 * frames))))
' >"$work/noise.raw"
    pacat --playback --raw -d vchk_Noisy --format=s16le --rate=44100 --channels=2 \
        "$work/noise.raw" &
    noise_pid=$!
    poll_for 10 has_stream_on "$(sink_index vchk_Noisy)" ||
        { fail "$server noise: pacat did not start"; stop_pids "$noise_pid"; return; }
    if run_check noise 1 --output VchkNoisy; then
        judge noisy noise
    fi
    stop_pids "$noise_pid"
    noise_pid=
}

# The direct route first (a sink's own monitor), then the same sink recorded through a loopback
# of 250 ms into a second sink: only the loopback's delay differs between the two.
check_delay() {
    null_sink RouteIn || return 1
    null_sink RouteOut || return 1
    run_check direct 0 --output VchkRouteIn || return 0
    load_module module-loopback source=vchk_RouteIn.monitor sink=vchk_RouteOut latency_msec=250 || return 1
    # A loopback that has just started still sets up its latency: pipewire-pulse's let a burst of
    # the first tone through early and broken. One check through it, not judged, lets it settle.
    "$check" --json --frequency "$frequency" --output VchkRouteIn --input "Monitor of VchkRouteOut" \
        >/dev/null 2>&1 || true
    local status=0
    "$check" --json --frequency "$frequency" --output VchkRouteIn --input "Monitor of VchkRouteOut" \
        >"$work/$server-routed.json" 2>"$work/$server-routed.err" || status=$?
    # The loopback resamples to hold its latency, so the routed tone need not pass; it must be
    # heard and judged.
    if [ "$status" = 2 ]; then
        fail "$server routed: the check could not run: $(cat "$work/$server-routed.err")"
        return 0
    fi
    judge delay direct "$work/$server-routed.json"
}

# The sink is muted for 100 ms while the left channel's tone plays: the monitor records a hole
# in the tone. The left's stream is the first to appear on the sink.
check_gaps() {
    null_sink Gaps || return 1
    local sink status=0
    sink=$(sink_index vchk_Gaps)
    "$check" --json --frequency "$frequency" --output VchkGaps >"$work/$server-gaps.json" \
        2>"$work/$server-gaps.err" &
    check_pid=$!
    if poll_for 10 has_stream_on "$sink"; then
        sleep 0.4
        pactl set-sink-mute vchk_Gaps 1
        sleep 0.1
        pactl set-sink-mute vchk_Gaps 0
    fi
    wait "$check_pid" || status=$?
    check_pid=
    if [ "$status" != 1 ]; then
        fail "$server gaps: exit $status, not 1; stderr: $(cat "$work/$server-gaps.err")"
        return 0
    fi
    judge gaps gaps
}

check_errors() {
    local status=0
    "$check" --output "No Such Output" >"$work/out" 2>"$work/err" || status=$?
    if [ "$status" = 2 ] && grep -q 'no output is called "No Such Output"' "$work/err"; then
        pass "$server unknown output: exit 2, $(cat "$work/err")"
    else
        fail "$server unknown output: exit $status, stderr: $(cat "$work/err")"
    fi
}

check_arguments() {
    local arguments status
    for arguments in "--rate 12345" "--frequency" "--channels middle" "--loud"; do
        status=0
        # shellcheck disable=SC2086 # each row is several words
        "$check" $arguments >"$work/out" 2>"$work/err" || status=$?
        if [ "$status" = 2 ] && grep -q '^usage: vantor-check' "$work/err" && [ ! -s "$work/out" ]; then
            pass "arguments $arguments: exit 2, $(head -n 1 "$work/err")"
        else
            fail "arguments $arguments: exit $status, stderr: $(cat "$work/err")"
        fi
    done
    for arguments in --help --version; do
        status=0
        "$check" "$arguments" >"$work/out" 2>"$work/err" || status=$?
        if [ "$status" = 0 ] && grep -q 'vantor-check' "$work/out" && [ ! -s "$work/err" ]; then
            pass "$arguments: exit 0, $(head -n 1 "$work/out")"
        else
            fail "$arguments: exit $status, stdout: $(cat "$work/out"), stderr: $(cat "$work/err")"
        fi
    done
}

# The command line's own errors meet no server: they are checked in the default run.
[ -n "${VANTOR_CHECK_SERVERS:-}" ] || check_arguments
for name in ${VANTOR_CHECK_SERVERS:-pulseaudio pipewire-pulse}; do
    use_server "$name"
    case "$server" in
        desk-*)
            # As a sound card's sink is: a latency that adjusts to its streams, and rewinds.
            # run_check_desk.sh checks the plain sinks (the desk's own); an unknown name meets no
            # sink.
            sink_options="rate=48000"
            faults="swapped silent quieter noisy delay gaps"
            # A mute of 100 ms never reaches such a PulseAudio sink's monitor: pacat's tone
            # recorded there with parec through the same mute is whole too.
            # And the check's delay figure reads negative there (about -60 ms on the first
            # channel, -12 ms on the second: the monitor of a sink that rewinds runs ahead of
            # the recording's count), so what a loopback adds cannot be measured from it.
            if [ "$server" = desk-pulseaudio ]; then faults="swapped silent quieter noisy"; fi
            ;;
        *)
            # Like the environment's own sink they do not rewind: the monitor of a PulseAudio
            # sink that rewinds when a stream starts does not carry the stream's samples
            # unchanged.
            sink_options="norewinds=1 rate=44100"
            faults="plain swapped silent quieter noisy delay gaps errors"
            ;;
    esac
    echo "== $server"
    for fault in $faults; do
        "check_$fault" || fail "$server $fault: could not set up the fault"
    done
    unload_modules
done

if [ "$failures" -gt 0 ]; then
    echo "run_check_faults: $failures failed"
    exit 1
fi
echo "run_check_faults: every fault was told"
