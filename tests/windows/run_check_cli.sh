#!/usr/bin/env bash
# vantor-check.exe under Wine, through the real WINMM to the tests' PulseAudio server: it lists
# the null sink and the input that records it, checks the sink by recording that input with none
# named (the verdicts and the figures, read from its JSON), and refuses bad arguments with a usage
# line. The input is the sink's loopback where Wine's WASAPI records one, else the sink's monitor.
#   run_check_cli.sh BUILD_DIR WORK_DIR
# Called by scripts/test-windows with WINEPREFIX made and the audio environment running.
set -euo pipefail
build=$(cd "$1" && pwd)
work=$2
check="$build/src/check_cli/vantor-check.exe"
endpoints="$build/tests/windows/vantor_winmm_check.exe"

failures=0
pass() { echo "PASS: $*"; }
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The sink as WINMM names it: its description, cut to the 31 characters of a device record.
sink=${VANTOR_PULSE_SINK:-vantor_null}
description=$(pactl --format=json list sinks 2>/dev/null |
    python3 -c 'import json, sys
print(next(s["description"] for s in json.load(sys.stdin) if s["name"] == sys.argv[1]))' "$sink") ||
    description=
[ -n "$description" ] || { fail "pactl does not describe the sink $sink"; exit 1; }
output=${description:0:31}
records=$(timeout 120 wine "$endpoints" loopback-records "$output" | tr -d '\r') ||
    { fail "no render endpoint is named \"$output\""; exit 1; }
if [ "$records" = yes ]; then
    monitor="Loopback of $output"
else
    echo "NOTE: the loopback of \"$output\" does not record under this Wine: its monitor is checked"
    monitor="Monitor of $description"
fi
monitor=${monitor:0:31}

echo "-- vantor-check.exe --list"
list=$(timeout 120 wine "$check" --list | tr -d '\r') || fail "--list ended with status $?"
echo "$list"
# Each line is "output N: <name>" or "input N: <name>", maybe followed by " [<format>]".
listed() {
    grep -E "^$1 [0-9]+: " <<<"$list" | sed -E "s/^$1 [0-9]+: //; s/ \[[^]]*\]\$//" | grep -qxF "$2"
}
listed output "$output" && pass "--list lists the null sink \"$output\"" ||
    fail "--list lacks \"output N: $output\""
listed input "$monitor" && pass "--list lists its monitor \"$monitor\"" ||
    fail "--list lacks \"input N: $monitor\""

echo "-- vantor-check.exe --json --output \"$output\""
# A gap is what a check must report when the machine falls behind: Wine's output stream runs
# short now and then on a loaded machine (silence, then the tone goes on where it stopped). A
# check that found gaps and nothing else is run once more; the second must pass.
only_gaps() {
    python3 -c 'import json, sys
r = json.loads(sys.argv[1])
bad = [c for c in r["channels"] if not c["pass"]]
sys.exit(0 if "error" not in r and bad and all(c["verdict"].endswith("could not keep up.")
                                               and c["arrived_on"] == c["channel"]
                                               for c in bad) else 1)' "$1"
}
for attempt in 1 2; do
    status=0
    json=$(timeout 120 wine "$check" --json --output "$output" | tr -d '\r') || status=$?
    echo "$json"
    if [ "$status" = 1 ] && [ "$attempt" = 1 ] && only_gaps "$json"; then
        echo "NOTE: the check heard a gap and nothing else wrong; once more"
        continue
    fi
    break
done
[ "$status" = 0 ] && pass "exit status 0" || fail "exit status $status"
# The tone at its defaults: 250 Hz at amplitude 32000 and full volume, so -0.21 dBFS; on the
# monitor or the loopback it must arrive as it was made, on the channel it was played on and on no
# other.
python3 - "$json" "$output" "$monitor" <<'PY' || failures=$((failures + 1))
import json, math, sys
result = json.loads(sys.argv[1])
wanted_level = 20 * math.log10(32000 / 32768)
problems = []
if result["output"] != sys.argv[2] or result["input"] != sys.argv[3]:
    problems.append(f"checked {result['output']!r} from {result['input']!r}")
if result["pass"] is not True or "error" in result:
    problems.append("the check did not pass")
channels = {c["channel"]: c for c in result["channels"]}
if sorted(channels) != ["left", "right"]:
    problems.append(f"channels {sorted(channels)}")
for name, c in channels.items():
    print(f"{name}: arrived on {c['arrived_on']}, {c['frequency_hz']} Hz, {c['level_dbfs']} dBFS "
          f"(expected {c['expected_dbfs']}), THD+N {c['thd_n_db']} dB, "
          f"{c['discontinuities']} gaps, delay {c['delay_ms']} ms")
    if not (c["pass"] and c["heard"] and c["arrived_on"] == name):
        problems.append(f"{name}: {c['verdict']}")
    if c["frequency_hz"] is None or abs(c["frequency_hz"] - 250) > 0.01:
        problems.append(f"{name}: {c['frequency_hz']} Hz, not 250 within 0.01")
    for figure in ("level_dbfs", "expected_dbfs"):
        if c[figure] is None or abs(c[figure] - wanted_level) > 0.5:
            problems.append(f"{name}: {figure} {c[figure]}, not {wanted_level:.2f} within 0.5 dB")
    if c["discontinuities"] != 0:
        problems.append(f"{name}: {c['discontinuities']} gaps")
for problem in problems:
    print("  " + problem)
print(("PASS" if not problems else "FAIL") + ": each channel arrived on its own side at 250 Hz "
      f"and {wanted_level:.2f} dBFS within 0.5 dB, without gaps")
sys.exit(1 if problems else 0)
PY

echo "-- bad arguments: exit status 2 and the usage"
for arguments in "--frequency 0" "--channels up" "--bogus" "--output"; do
    status=0
    # shellcheck disable=SC2086
    timeout 60 wine "$check" $arguments >"$work/check.out" 2>"$work/check.err" || status=$?
    if [ "$status" = 2 ] && grep -q '^usage: vantor-check ' "$work/check.err"; then
        pass "$arguments: exit status 2 and the usage"
    else
        fail "$arguments: exit status $status; it said: $(tr -d '\r' <"$work/check.err")"
    fi
done
status=0
timeout 60 wine "$check" --output "no such output" >"$work/check.out" 2>"$work/check.err" ||
    status=$?
[ "$status" = 2 ] && pass "an output that is not there: exit status 2" ||
    fail "an output that is not there: exit status $status"

echo "$failures failed"
[ "$failures" = 0 ]
