#!/usr/bin/env python3
"""Reads what vantor-check --json said about one fault of run_check_faults.sh and checks the
figures as well as the verdicts. Prints the figures, one line per channel; exits 1 with the
reasons when the check told the fault wrongly.

Usage: check_faults.py CASE FREQUENCY RESULT.json [ROUTED.json] [--sink-rate HZ]
                      [--sink-speakers N] [--description TEXT]
CASE is plain, surround, mono, swapped, silent, quieter, noisy, gaps or delay (RESULT is then
the direct route's and ROUTED the one through the 250 ms loopback). With --sink-rate and
--sink-speakers the monitor must have been recorded at the sink's own rate and channel count;
with --description the output must be the sink of that description and the input its monitor,
by the names the layer gives them.
"""

import argparse
import json
import sys

# The longest device name the layer gives (the WINMM names' 32 bytes with their terminator).
NAME_BYTES = 31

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


# The figures of a tone that came through whole: the tone, at its level, clean, without a break.
def exact(c, frequency, problems):
    expect(problems, c, abs(level_error(c)) <= 0.5, f"level off by {level_error(c):.3f} dB")
    expect(problems, c, abs(c["frequency_hz"] - frequency) <= 0.01,
           f"frequency {c['frequency_hz']} Hz")
    expect(problems, c, c["thd_n_db"] <= -60, f"THD+N {c['thd_n_db']} dB")
    expect(problems, c, c["discontinuities"] == 0, f"{c['discontinuities']} discontinuities")


def front(channel):
    return {"left": "Front Left", "right": "Front Right"}[channel]


def plain(c, frequency, problems):
    expect(problems, c, c["heard"] and c["arrived_on"] == c["channel"],
           f"arrived on {c['arrived_on']}")
    if not c["heard"]:
        return
    exact(c, frequency, problems)
    expect(problems, c, c["pass"] and c["verdict"] == "Heard as expected.",
           f"verdict {c['verdict']!r}")


# A stereo tone on a surround sink: out of its own front speaker and not the other side's front,
# and every other speaker that carries it is the server's upmix, named as such in the verdict.
def surround(c, frequency, problems):
    expect(problems, c, c["heard"] and c["arrived_on"] == c["channel"],
           f"arrived on {c['arrived_on']}")
    if not c["heard"]:
        return
    exact(c, frequency, problems)
    own, others = front(c["channel"]), front(other(c["channel"]))
    heard_on = {p["position"]: p for p in c["positions"]}
    expect(problems, c, c["expected_on"] == own, f"expected on {c['expected_on']}")
    expect(problems, c, own in heard_on and not heard_on[own]["upmix"], f"positions {c['positions']}")
    expect(problems, c, others not in heard_on, f"heard on {others}: {c['positions']}")
    copies = [p for p in c["positions"] if p["position"] != own]
    expect(problems, c, copies and all(p["upmix"] for p in copies),
           f"upmix copies {c['positions']}")
    expect(problems, c, c["pass"] and c["verdict"].startswith(
        "Heard as expected. The sound server's upmix also plays it on ") and
        all(p["position"] in c["verdict"] for p in copies), f"verdict {c['verdict']!r}")


# A mono sink: its one speaker plays either side, through the server's downmix, told as mono.
def mono(c, frequency, problems):
    expect(problems, c, c["heard"] and c["mono_output"] and c["expected_on"] == "Mono",
           f"mono_output {c['mono_output']}, expected on {c['expected_on']}")
    if not c["heard"]:
        return
    expect(problems, c, [(p["position"], p["upmix"]) for p in c["positions"]] == [("Mono", False)],
           f"positions {c['positions']}")
    expect(problems, c, c["arrived_on"] == "both", f"arrived on {c['arrived_on']}")
    exact(c, frequency, problems)
    expect(problems, c, c["pass"] and c["verdict"].startswith("Heard as expected.") and
           "The output is mono" in c["verdict"], f"verdict {c['verdict']!r}")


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
            f"positions={[(p['position'], p['level_dbfs'], p['upmix']) for p in c['positions']]} "
            f"pass={c['pass']} verdict={c['verdict']!r}")


def channels_of(result, problems):
    channels = result.get("channels", [])
    if "error" in result:
        problems.append(f"the check could not run: {result['error']}")
    if [c["channel"] for c in channels] != ["left", "right"]:
        problems.append(f"channels {[c['channel'] for c in channels]}, not left and right")
    return channels


# What was recorded, and from which devices, against what the server says of the sink.
def recording(result, arguments, problems):
    recorded = result.get("recorded", {})
    print(f"recorded: {recorded}; output {result['output']!r} ({result.get('output_device')}), "
          f"input {result['input']!r} ({result.get('input_device')})")
    if arguments.sink_rate is not None and recorded.get("rate") != arguments.sink_rate:
        problems.append(f"recorded at {recorded.get('rate')} Hz, not the sink's {arguments.sink_rate}")
    if (arguments.sink_speakers is not None and
            len(recorded.get("positions", [])) != arguments.sink_speakers):
        problems.append(f"recorded {recorded.get('positions')}, not the sink's "
                        f"{arguments.sink_speakers} channels")
    if arguments.description is not None:
        for key, name in (("output", arguments.description),
                          ("input", "Monitor of " + arguments.description)):
            wanted = name.encode()[:NAME_BYTES].decode(errors="ignore")
            if result[key] != wanted:
                problems.append(f"the {key} is {result[key]!r}, not {wanted!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case")
    parser.add_argument("frequency", type=float)
    parser.add_argument("result")
    parser.add_argument("routed", nargs="?")
    parser.add_argument("--sink-rate", type=int)
    parser.add_argument("--sink-speakers", type=int)
    parser.add_argument("--description")
    arguments = parser.parse_args()
    case, frequency = arguments.case, arguments.frequency
    with open(arguments.result, encoding="utf-8") as file:
        result = json.load(file)
    problems = []
    channels = channels_of(result, problems)
    for c in channels:
        print(figures(case, c))
    recording(result, arguments, problems)

    per_channel = {"plain": plain, "surround": surround, "mono": mono, "swapped": swapped,
                   "silent": silent, "quieter": quieter, "noisy": noisy}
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
        with open(arguments.routed, encoding="utf-8") as file:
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

    expected_pass = case in ("plain", "surround", "mono")
    if case != "delay" and result.get("pass") != expected_pass:
        problems.append(f"the result's pass is {result.get('pass')}")
    for problem in problems:
        print(f"  {case}: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
