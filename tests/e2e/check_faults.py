#!/usr/bin/env python3
"""Reads what vantor-check --json said about one fault of run_check_faults.sh and checks the
figures as well as the verdicts. Prints the figures, one line per channel; exits 1 with the
reasons when the check told the fault wrongly.

Usage: check_faults.py CASE FREQUENCY RESULT.json [ROUTED.json]
CASE is plain, swapped, silent, quieter, noisy, gaps or delay (RESULT is then the direct
route's and ROUTED the one through the 250 ms loopback).
"""

import json
import sys

# The loopback is asked for 250 ms; what it adds is that target plus or minus its own buffering,
# which PulseAudio's loopback and pipewire-pulse's keep within a few tens of ms (see the script).
ADDED_DELAY_MS = 250
DELAY_TOLERANCE_MS = 60


def other(channel):
    return {"left": "right", "right": "left"}[channel]


def expect(problems, channel, condition, what):
    if not condition:
        problems.append(f"{channel['channel']}: {what}")


def level_error(channel):
    return channel["level_dbfs"] - channel["expected_dbfs"]


def plain(c, frequency, problems):
    expect(problems, c, c["heard"] and c["arrived_on"] == c["channel"],
           f"arrived on {c['arrived_on']}")
    if not c["heard"]:
        return
    expect(problems, c, abs(level_error(c)) <= 0.5, f"level off by {level_error(c):.3f} dB")
    expect(problems, c, abs(c["frequency_hz"] - frequency) <= 0.01,
           f"frequency {c['frequency_hz']} Hz")
    expect(problems, c, c["thd_n_db"] <= -60, f"THD+N {c['thd_n_db']} dB")
    expect(problems, c, c["discontinuities"] == 0, f"{c['discontinuities']} discontinuities")
    expect(problems, c, c["pass"] and c["verdict"] == "Heard as expected.",
           f"verdict {c['verdict']!r}")


def swapped(c, frequency, problems):
    expect(problems, c, c["arrived_on"] == other(c["channel"]), f"arrived on {c['arrived_on']}")
    expect(problems, c, not c["pass"] and "swapped" in c["verdict"], f"verdict {c['verdict']!r}")
    if c["heard"]:
        # The tone itself came through untouched; only its side is wrong.
        expect(problems, c, abs(level_error(c)) <= 0.5, f"level off by {level_error(c):.3f} dB")
        expect(problems, c, abs(c["frequency_hz"] - frequency) <= 0.01,
               f"frequency {c['frequency_hz']} Hz")


def silent(c, frequency, problems):
    expect(problems, c, not c["heard"] and c["arrived_on"] == "none",
           f"heard on {c['arrived_on']}")
    expect(problems, c, c["level_dbfs"] is None and c["frequency_hz"] is None,
           "figures given for a tone that was not heard")
    expect(problems, c, not c["pass"] and c["verdict"].startswith("Nothing was heard"),
           f"verdict {c['verdict']!r}")


def quieter(c, frequency, problems):
    expect(problems, c, c["heard"] and c["arrived_on"] == c["channel"],
           f"arrived on {c['arrived_on']}")
    if not c["heard"]:
        return
    expect(problems, c, abs(-level_error(c) - 6.0) <= 0.1,
           f"{-level_error(c):.3f} dB below the expected level")
    expect(problems, c, abs(c["frequency_hz"] - frequency) <= 0.01,
           f"frequency {c['frequency_hz']} Hz")
    expect(problems, c, not c["pass"] and "6.0 dB quieter" in c["verdict"],
           f"verdict {c['verdict']!r}")


def noisy(c, frequency, problems):
    expect(problems, c, c["heard"], "not heard")
    if not c["heard"]:
        return
    expect(problems, c, c["thd_n_db"] > -60, f"THD+N {c['thd_n_db']} dB")
    expect(problems, c, not c["pass"] and "THD+N" in c["verdict"], f"verdict {c['verdict']!r}")


def figures(label, c):
    return (f"{label} {c['channel']}: arrived_on={c['arrived_on']} level={c['level_dbfs']} "
            f"expected={c['expected_dbfs']} frequency={c['frequency_hz']} "
            f"thd_n={c['thd_n_db']} gaps={c['discontinuities']} delay={c['delay_ms']} "
            f"pass={c['pass']} verdict={c['verdict']!r}")


def channels_of(result, problems):
    channels = result.get("channels", [])
    if "error" in result:
        problems.append(f"the check could not run: {result['error']}")
    if [c["channel"] for c in channels] != ["left", "right"]:
        problems.append(f"channels {[c['channel'] for c in channels]}, not left and right")
    return channels


def main():
    case, frequency, path = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    with open(path, encoding="utf-8") as file:
        result = json.load(file)
    problems = []
    channels = channels_of(result, problems)
    for c in channels:
        print(figures(case, c))

    per_channel = {"plain": plain, "swapped": swapped, "silent": silent, "quieter": quieter,
                   "noisy": noisy}
    if case in per_channel:
        for c in channels:
            per_channel[case](c, frequency, problems)
    elif case == "gaps":
        # The sink is muted for a moment while the first channel plays.
        broken = [c for c in channels if c["discontinuities"] > 0]
        if not broken:
            problems.append("no discontinuity found")
        for c in broken:
            expect(problems, c, not c["pass"] and "gap" in c["verdict"],
                   f"verdict {c['verdict']!r}")
    elif case == "delay":
        with open(sys.argv[4], encoding="utf-8") as file:
            routed_result = json.load(file)
        routed = channels_of(routed_result, problems)
        for c in routed:
            print(figures("routed", c))
        for direct, through in zip(channels, routed):
            if not (direct["heard"] and through["heard"]):
                problems.append(f"{direct['channel']}: not heard on both routes")
                continue
            added = through["delay_ms"] - direct["delay_ms"]
            print(f"delay {direct['channel']}: direct {direct['delay_ms']} ms, routed "
                  f"{through['delay_ms']} ms, added {added:.1f} ms")
            expect(problems, direct, abs(added - ADDED_DELAY_MS) <= DELAY_TOLERANCE_MS,
                   f"the loopback added {added:.1f} ms")
    else:
        problems.append(f"unknown case {case}")

    expected_pass = case in ("plain",)
    if case != "delay" and result.get("pass") != expected_pass:
        problems.append(f"the result's pass is {result.get('pass')}")
    for problem in problems:
        print(f"  {case}: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
