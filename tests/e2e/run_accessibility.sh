#!/usr/bin/env bash
# Starts the real Vantor under Xvfb on a desktop accessibility bus of its own (AT-SPI, as a
# screen reader such as Orca reads it) and lets accessibility_check.py read every control.
#
# Usage: run_accessibility.sh VANTOR
# Needs the audio environment of scripts/audio-env, so that the device selector has devices.
# What is needed on a machine without a desktop: an X server, a session bus, and on it the
# accessibility bus launcher, which starts the accessibility bus and its registry; Qt joins that
# bus only when told to (QT_LINUX_ACCESSIBILITY_ALWAYS_ON), as a desktop with a screen reader
# tells it through the bus's IsEnabled setting.
set -euo pipefail

vantor=$1
here=$(cd "$(dirname "$0")" && pwd)
launcher=/usr/libexec/at-spi-bus-launcher

if [ -z "${ALSA_CONFIG_PATH:-}" ] || [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    echo "run_accessibility: run inside the audio environment (source scripts/audio-env)" >&2
    exit 1
fi
for command in Xvfb dbus-daemon dbus-send "$launcher"; do
    command -v "$command" >/dev/null || { echo "run_accessibility: $command is missing (scripts/setup installs it)" >&2; exit 1; }
done
# The system's Python, which has the pyatspi bindings.
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null ||
    { echo "run_accessibility: python3-pyatspi is missing (scripts/setup installs it)" >&2; exit 1; }

artifacts=${VANTOR_ARTIFACT_DIR:-./artifacts}
mkdir -p "$artifacts"
artifacts=$(cd "$artifacts" && pwd)
work=$(mktemp -d /tmp/vantor-a11y.XXXXXX)

xvfb_pid=
bus_pid=
launcher_pid=
app_pid=
cleanup() {
    local pid
    for pid in "$app_pid" "$launcher_pid" "$bus_pid" "$xvfb_pid"; do
        if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    rm -rf "$work"
}
trap cleanup EXIT
die() {
    echo "FAIL $*"
    cp -f "$work"/*.log "$artifacts"/ 2>/dev/null || true
    exit 1
}
# Polls a command for up to $1 seconds.
wait_until() {
    local seconds=$1
    shift
    for _ in $(seq $((seconds * 10))); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

# --- an X server and a session bus of our own --------------------------------------------------
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -dpi 96 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_until 10 test -s "$work/display" || die "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(cat "$work/display")"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/bus" 2>"$work/dbus.log" &
bus_pid=$!
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
wait_until 30 dbus-send --session --dest=org.freedesktop.DBus --type=method_call --print-reply \
    /org/freedesktop/DBus org.freedesktop.DBus.GetId || die "the session bus did not start"

# The accessibility bus: the launcher starts its own bus daemon (and, on demand, the registry)
# and tells clients where it is through the session bus.
"$launcher" --launch-immediately >"$work/at-spi.log" 2>&1 &
launcher_pid=$!
wait_until 30 dbus-send --session --dest=org.a11y.Bus --type=method_call --print-reply \
    /org/a11y/bus org.a11y.Bus.GetAddress || die "the accessibility bus did not start: $(cat "$work/at-spi.log")"
echo "display $DISPLAY, accessibility bus up"

QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$vantor" >"$work/vantor.log" 2>&1 &
app_pid=$!

status=0
/usr/bin/python3 "$here/accessibility_check.py" | tee "$work/accessibility.txt" || status=$?
cp -f "$work/accessibility.txt" "$artifacts/accessibility.txt"
kill -0 "$app_pid" 2>/dev/null || die "Vantor ended during the check: $(cat "$work/vantor.log")"
[ "$status" -eq 0 ] || die "the accessibility check failed"
echo "accessibility: passed"
