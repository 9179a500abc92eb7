#!/usr/bin/env bash
# Drives vantor.exe under Wine on a virtual X display as a user would: xdotool clicks at the
# controls' places and types keys; vantor_win32_probe.exe reads what the windows show and checks
# what the tests' PulseAudio server played, recorded from its null sink's monitor.
#   run_win32.sh BUILD_DIR WORK_DIR
# Called by scripts/test-windows with WINEPREFIX made and the audio environment running.
# Screenshots of both windows go to $VANTOR_ARTIFACT_DIR/windows (default ./artifacts/windows).
set -euo pipefail
build=$(cd "$1" && pwd)
work=$2
program="$build/src/win32/vantor.exe"
probe_exe="$build/tests/windows/vantor_win32_probe.exe"
artifacts=${VANTOR_ARTIFACT_DIR:-./artifacts}/windows
mkdir -p "$artifacts"

failures=0
parec_pid=
vantor_pid=

cleanup() {
    [ -n "$parec_pid" ] && { kill "$parec_pid" 2>/dev/null || true; wait "$parec_pid" 2>/dev/null || true; }
    [ -n "$vantor_pid" ] && { kill "$vantor_pid" 2>/dev/null || true; wait "$vantor_pid" 2>/dev/null || true; }
    stop_display
}
trap cleanup EXIT

# shellcheck source=tests/windows/xvfb.sh
source "$(dirname "$0")/xvfb.sh"
start_display 1024x768x24

step() { echo "-- $*"; }
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# Runs a probe command; its PASS or FAIL lines are the test's output.
probe() { wine "$probe_exe" "$@" || fail "probe $*"; }
# The middle of a control (or of the shown box's OK button) on the screen.
center_of() { wine "$probe_exe" "$@" | tail -n 1; }
click() {
    local point
    point=$(center_of center "$1")
    # shellcheck disable=SC2086
    xdotool mousemove $point click 1
}
click_box_ok() {
    local point
    point=$(center_of box-button)
    # shellcheck disable=SC2086
    xdotool mousemove $point click 1
}
# Replaces the text of an edit box or of the frequency box's edit part, as a user would.
type_into() {
    click "$1"
    xdotool key End shift+Home BackSpace
    xdotool type --delay 50 "$2"
    probe expect-text "$1" "$2"
}
# Keys go to the window under the pointer (no window manager): the pointer rests on the main
# window's group box, which takes no clicks of its own.
rest_point=
keys() {
    local key
    # shellcheck disable=SC2086
    [ -n "$rest_point" ] && xdotool mousemove $rest_point
    for key in "$@"; do
        xdotool key "$key"
        sleep 0.15
    done
}

# Picks the entry at POSITION (0 the first) of the device list with the arrow keys, as a user
# does who tabs to it (it comes before the amplitude box): in the closed list, Home and Down
# move the selection.
choose_device() {
    local position=$1 name=$2
    click AmpEdit
    keys shift+Tab
    probe expect-focus DeviceSelectCombo
    keys Home
    for _ in $(seq 1 "$position"); do
        keys Down
    done
    probe expect-text DeviceSelectCombo "$name"
}

start_program() {
    wine "$program" >"$work/vantor.log" 2>&1 &
    vantor_pid=$!
    probe expect-focus AmpEdit
    rest_point=$(center_of center GroupBox1)
}
# Closes the window with Alt+F4 and checks that the process ends with exit code 0.
close_program() {
    click GroupBox1
    xdotool key alt+F4
    probe expect-no-window
    local status=0
    wait "$vantor_pid" || status=$?
    vantor_pid=
    if [ "$status" = 0 ]; then
        echo "PASS: vantor.exe ended with exit code 0"
    else
        fail "vantor.exe ended with exit code $status"
    fi
}

start_recording() {
    parec -d "${VANTOR_PULSE_SINK:-vantor_null}.monitor" --raw --format=s16le --rate=44100 \
        --channels=2 --latency-msec=50 >"$work/$1" &
    parec_pid=$!
    for _ in $(seq 1 100); do
        [ -s "$work/$1" ] && return 0
        sleep 0.1
    done
    fail "parec records nothing"
}
stop_recording() {
    # What the sink played last reaches the recording within parec's latency.
    sleep 1
    kill "$parec_pid"
    wait "$parec_pid" 2>/dev/null || true
    parec_pid=
}

screenshot() {
    local window
    window=$(xdotool search --name "$1" | head -n 1)
    import -window "$window" "$artifacts/$2" || fail "screenshot of \"$1\""
}

step "the program file: Windows' own DLLs only, the manifest, the version record and the icon"
allowed=" comctl32.dll gdi32.dll kernel32.dll msvcrt.dll ole32.dll user32.dll winmm.dll "
imports=$(x86_64-w64-mingw32-objdump -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' |
    tr '[:upper:]' '[:lower:]' | sort)
for dll in $imports; do
    case "$allowed" in
    *" $dll "*) ;;
    *) fail "vantor.exe imports $dll" ;;
    esac
done
echo "imports:" "$imports"
# The manifest is a resource of type 24 (RT_MANIFEST); check-exe reads what it says.
if x86_64-w64-mingw32-objdump -p "$program" | sed -n '/The .rsrc Resource Directory/,$p' |
    grep -Eq '^[0-9a-f]{3}   Entry: ID: 0x000018,'; then
    echo "PASS: the resource directory holds a manifest"
else
    fail "no manifest in the resource directory"
fi
probe check-exe "$(winepath -w "$program")"

step "start-up: the layout's defaults"
start_program
probe expect-geometry TForm1 334 146 320 256
probe expect-text FreqCombo 250
probe expect-text AmpEdit 32000
probe expect-slider 10
probe expect-captions-fit 96
screenshot "^Vantor  " main-window.png

step "Capabilities: the dialog shows the report of the same devices (before any volume is set)"
keys alt+c
probe expect-report
probe expect-geometry TForm2 299 225 521 309
screenshot "^Audio device capabilities$" capabilities-dialog.png
click Button1
probe expect-no-box

step "About"
keys alt+a
probe expect-box about
click_box_ok
probe expect-no-box

step "Check output: the dialog records the sink's monitor, each channel passes; closing cancels"
# Wine lists the server's default output first, as "PulseAudio", with no monitor of that name:
# the null sink itself, second, is the output whose monitor the dialog chooses: its loopback
# where Wine's WASAPI records one, else the server's monitor of it.
if [ "$(wine "$build/tests/windows/vantor_winmm_check.exe" loopback-records "Null Output" |
    tr -d '\r')" = yes ]; then
    chosen_input="Loopback of Null Output"
else
    echo "NOTE: the null sink's loopback does not record under this Wine: the dialog takes its monitor"
    chosen_input="Monitor of Null Output"
fi
choose_device 1 "Null Output"
keys alt+k
probe expect-check-dialog "$chosen_input"
screenshot "^Check output$" check-output-dialog.png
click CheckButton
# Wine's output stream runs short now and then (silence, then the tone goes on): the check
# rightly tells the gap. A check that found gaps and nothing else is run once more, and the
# second must pass.
if ! result=$(wine "$probe_exe" expect-check-passed | tr -d '\r'; exit "${PIPESTATUS[0]}"); then
    echo "$result"
    if grep -q "could not keep up" <<<"$result" &&
        ! grep -E "^(Left|Right):" <<<"$result" | grep -v -E "Pass\.$|Fail: [0-9]+ (gaps?|skips?) [^:]*: the machine could not keep up\.$" | grep -q .; then
        echo "NOTE: the check heard a gap and nothing else wrong; once more"
        click CheckButton
        probe expect-check-passed
    else
        fail "probe expect-check-passed"
    fi
else
    echo "$result"
fi
click CloseButton
probe expect-no-box
keys alt+k
probe expect-check-dialog "$chosen_input"
click CheckButton
click CloseButton # Cancel while it runs: the dialog closes once the check has ended
probe expect-no-box
choose_device 0 PulseAudio

step "the rate menu's check marks"
keys alt+s
probe expect-rates 0 1
keys Return alt+s # 22.05kHz
probe expect-rates 1 0
keys Return alt+s # 22.05kHz again: nothing changes
probe expect-rates 1 0
keys Down Return alt+s # 44.10kHz
probe expect-rates 0 1
keys Escape Escape

step "the tab order, and the channel buttons as one group"
click AmpEdit
for control in FreqCombo AttenTrack BothRadio StartButton StopButton PlayButton \
    DeviceSelectCombo AmpEdit; do
    keys Tab
    probe expect-focus "$control"
done
keys shift+Tab
probe expect-focus DeviceSelectCombo
click BothRadio
keys Up # the choice moves to Right, the button before it
probe expect-focus RightRadio
keys shift+Tab Tab # only the checked button is a stop
probe expect-focus RightRadio
keys Tab # the group's order: Left, Right, the amplitude, ...
probe expect-focus AmpEdit

step "the device list: read again when the focus moves into the selector, not on reactivation"
click StopButton # nothing plays: it does nothing
probe mark-devices
keys Tab Tab # past Play sound
probe expect-focus DeviceSelectCombo
probe expect-devices read
# About and Capabilities take the activation and give it back, with the focus on the selector.
probe mark-devices
keys alt+a
probe expect-box about
click_box_ok
probe expect-focus DeviceSelectCombo
probe expect-devices kept
keys alt+c
probe expect-report
click Button1
probe expect-focus DeviceSelectCombo
probe expect-devices kept

step "Play sound: 50 Hz as typed, amplitude 20000, left channel, slider at 12"
type_into AmpEdit 20000
# Typed with the list open, where "500" is the item that "50" begins: what is typed plays.
click FreqCombo
keys End shift+Home BackSpace F4
xdotool type --delay 50 50
keys Return
probe expect-text FreqCombo 50
keys Tab Right Right
probe expect-slider 12
click LeftRadio
start_recording play.raw
click PlayButton
probe expect-sound "$(winepath -w "$work/play.raw")"
sleep 2 # the block lasts a second
stop_recording
probe check-play "$(winepath -w "$work/play.raw")" 50 20000 left 12

step "Start sound, the slider moved with the arrow keys while it plays, Stop sound"
click RightRadio
start_recording loop.raw
click StartButton
probe expect-sound "$(winepath -w "$work/loop.raw")"
sleep 1.5
click FreqCombo
keys Tab Left
sleep 0.5
keys Left
sleep 0.5
keys Left
probe expect-slider 9
sleep 0.8
keys Tab Tab # from the slider past the unchecked channel and Start sound
probe expect-focus StopButton
keys Return # Enter presses the focused button
stop_recording
probe check-loop "$(winepath -w "$work/loop.raw")" 50 20000 right 12 9

step "a frequency of 0: the exception box, then the window works on"
type_into FreqCombo 0
click PlayButton
probe expect-box exception
click_box_ok
probe expect-no-box
type_into FreqCombo 1000
keys Tab
probe expect-focus AttenTrack

step "closing the window while a tone plays: the tone stops"
start_recording close.raw
click StartButton
probe expect-sound "$(winepath -w "$work/close.raw")"
sleep 1.5
close_program
stop_recording
probe check-loop "$(winepath -w "$work/close.raw")" 1000 20000 right 9 9

step "a screen too small for the windows' places: both are moved onto it; closing the window while nothing plays"
# Wine takes the screen's size when its server starts.
wineserver -k 2>/dev/null || true
wineserver -w
stop_display
start_display 600x400x24
start_program
probe expect-on-screen TForm1
keys alt+c
probe expect-on-screen TForm2
click Button1
probe expect-no-box
close_program

echo "$failures failed"
[ "$failures" = 0 ]
