#!/usr/bin/python3
"""Reads the running Vantor through the desktop's accessibility bus (AT-SPI) as a screen reader
does, and checks what it would say of every control, in the order it finds them.

A screen reader speaks a control by the labels it is labelled by, or else by its own name; Qt
names a combo box by its value and ties the combo box's label to it by that relation.
Run by run_accessibility.sh with DISPLAY and the session bus of the running program.
"""
import subprocess
import sys
import time

import pyatspi
from gi.repository import Atspi

TIMEOUT = 60  # seconds; the tree appears some time after the window on a busy machine

# The main window in the order of the accessibility tree: role, what a screen reader says,
# whether it is checked.
MAIN_WINDOW = [
    ("panel", "Audio settings", False),
    ("radio button", "Left", False),
    ("radio button", "Right", False),
    ("text", "Amplitude:", False),
    ("combo box", "Frequency (Hz):", False),
    ("slider", "Volume (attenuation):", False),
    ("radio button", "Both", True),
    ("push button", "Start sound", False),
    ("push button", "Stop sound", False),
    ("push button", "Play sound", False),
    ("combo box", "Output device", False),
    ("menu item", "Capabilities", False),
    ("menu item", "Settings", False),
    ("menu item", "22.05kHz", False),
    ("menu item", "44.10kHz", True),
    ("menu item", "Check output...", False),
    ("menu item", "About...", False),
]

# What a screen reader says at each stop of Tab, from the first focus round to it again.
TAB_ORDER = [
    ("text", "Amplitude:"),
    ("combo box", "Frequency (Hz):"),
    ("slider", "Volume (attenuation):"),
    ("radio button", "Both"),
    ("push button", "Start sound"),
    ("push button", "Stop sound"),
    ("push button", "Play sound"),
    ("combo box", "Output device"),
    ("text", "Amplitude:"),
]

# The output check's dialog, whatever order its button box gives the buttons.
CHECK_DIALOG = {
    ("combo box", "Record from:"),
    ("text", "Result"),
    ("push button", "Check"),
    ("push button", "Copy the result"),
    ("push button", "Close"),
}
CHECK_TIMEOUT = 60  # seconds: two tones of a second and a quarter, recorded and analysed

DIALOG = [
    ("push button", "OK", False),
    ("text", "Audio device capabilities", False),
]

# Labels are spoken through the controls they label. A combo box's list and line edit, and a
# text box's scroll bars, are parts of them and not visited.
SKIPPED_ROLES = {"label", "filler", "popup menu", "menu bar"}

failures = 0


def check(ok, what):
    global failures
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures += 1


def role(acc):
    return acc.getRoleName()


def children(acc):
    return [c for c in (acc.getChildAtIndex(i) for i in range(acc.childCount)) if c is not None]


def labelled_by(acc):
    labels = []
    for relation in acc.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            labels += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return labels


def spoken(acc):
    labels = labelled_by(acc)
    if role(acc) == "combo box":
        return labels[0] if labels else None  # its name is its value
    return acc.name if acc.name else (labels[0] if labels else "")


def controls(acc, found):
    """The controls under acc in tree order: (role, spoken, checked, the object)."""
    for child in children(acc):
        if role(child) not in SKIPPED_ROLES:
            checked = child.getState().contains(pyatspi.STATE_CHECKED)
            found.append((role(child), spoken(child), checked, child))
        if role(child) not in ("combo box", "text"):
            controls(child, found)
    return found


def wait_for(what, probe):
    """Polls probe() until it returns something true; the last value otherwise."""
    deadline = time.monotonic() + TIMEOUT
    problem = ""
    while True:
        try:
            value = probe()
        except Exception as error:  # the tree is still being built or torn down
            value, problem = None, f" ({error})"
        if value:
            return value
        if time.monotonic() > deadline:
            print(f"gave up waiting for {what}{problem}")
            return value
        time.sleep(0.2)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in children(desktop):
        if app.name == "Vantor":
            app.set_cache_mask(Atspi.Cache.NONE)  # read every value afresh from the program
            return app
    return None


def window(app, window_role, title):
    for child in children(app):
        if role(child) == window_role and child.name == title and \
                child.getState().contains(pyatspi.STATE_SHOWING):
            return child
    return None


def compare(where, found, expected):
    """Waits until the controls read as expected, then reports each one."""
    def as_expected():
        controls = found()
        return controls if [c[:3] for c in controls] == expected else None

    got = wait_for(f"the controls of {where}", as_expected) or found()
    print(f"{where}:")
    print(f"  {'role':<14} {'own name':<34} {'labelled by':<40} checked")
    for r, s, c, acc in got:
        print(f"  {r:<14} {acc.name!r:<34} {', '.join(labelled_by(acc)):<40} {c}")
    rows = [c[:3] for c in got]
    for i, row in enumerate(expected):
        check(i < len(rows) and rows[i] == row,
              f"{where} #{i + 1}: {row[0]} says {row[1]!r}"
              + ("" if i < len(rows) and rows[i] == row
                 else f"; found {rows[i] if i < len(rows) else 'nothing'}"))
    check(len(rows) == len(expected), f"{where}: {len(expected)} controls, found {len(rows)}")
    return got


def key(*keys):
    subprocess.run(["xdotool", "key", *keys], check=True)


def focused_control(acc):
    """The control that has the keyboard focus; an editable combo box's line edit is its box."""
    for child in children(acc):
        if child.getState().contains(pyatspi.STATE_FOCUSED):
            return child
        inner = focused_control(child)
        if inner is not None:
            return child if role(child) == "combo box" else inner
    return None


def follow_focus(where, top, expected, keys):
    """Checks what a screen reader says at each focus stop, moving on with keys."""
    for i, (want_role, want_spoken) in enumerate(expected):
        def probe():
            control = focused_control(top)
            return control is not None and (role(control), spoken(control)) == (want_role, want_spoken)
        ok = wait_for(f"the focus on {want_spoken!r}", probe)
        control = focused_control(top)
        got = (role(control), spoken(control)) if control is not None else "nothing"
        check(bool(ok), f"{where} focus stop {i + 1}: {want_role} says {want_spoken!r}"
              + ("" if ok else f"; focused: {got}"))
        if not ok:
            return False
        if i + 1 < len(expected):
            key(*keys)
    return True


def main():
    app = wait_for("Vantor on the accessibility bus", application)
    if app is None:
        check(False, "Vantor is on the accessibility bus")
        return
    main_window = wait_for("the main window",
                           lambda: window(app, "frame", "Vantor  (c) the Vantor developers"))
    if main_window is None:
        check(False, "the main window is on the accessibility bus")
        return

    found = compare("main window", lambda: controls(main_window, []), MAIN_WINDOW)
    by_spoken = {(r, s): acc for r, s, c, acc in found}

    frequency = by_spoken.get(("combo box", "Frequency (Hz):"))
    if frequency is not None:
        check(frequency.name == "250", f"the frequency box's own name is its value: {frequency.name!r}")
    device = by_spoken.get(("combo box", "Output device"))
    device_name = device.name if device is not None else ""
    check(device_name not in ("", "Output device"),
          f"the device selector's own name is the device chosen: {device_name!r}")

    slider = by_spoken.get(("slider", "Volume (attenuation):"))
    if slider is not None:
        value = slider.queryValue()
        check((value.currentValue, value.minimumValue, value.maximumValue) == (10, 0, 15),
              f"the slider reads {value.currentValue:g} of {value.minimumValue:g} to "
              f"{value.maximumValue:g}")

    # The keyboard alone: Tab visits the settings, the buttons and the selector, and comes back.
    # Xvfb has no window manager to give the new window the keyboard.
    focus = ["xdotool", "search", "--onlyvisible", "--name", "^Vantor  ", "windowfocus", "--sync"]
    wait_for("the keyboard on the main window", lambda: subprocess.run(focus).returncode == 0)
    follow_focus("main window", main_window, TAB_ORDER, ["Tab"])

    # The capabilities dialog: Alt+C opens it with the focus on OK, Tab reaches the report.
    key("alt+c")
    dialog = wait_for("the capabilities dialog",
                      lambda: window(app, "dialog", "Audio device capabilities"))
    check(dialog is not None, "Alt+C opens the dialog \"Audio device capabilities\"")
    if dialog is None:
        return
    found = compare("capabilities dialog", lambda: controls(dialog, []), DIALOG)
    report = {(r, s): acc for r, s, c, acc in found}.get(("text", "Audio device capabilities"))
    if report is not None:
        text = report.queryText()
        content = text.getText(0, text.characterCount)
        check("*** waveOut devices ***" in content and device_name in content,
              f"the report reads out, with the device {device_name!r} in it")
    if follow_focus("capabilities dialog", dialog,
                    [("push button", "OK"), ("text", "Audio device capabilities"),
                     ("push button", "OK")], ["Tab"]):
        key("Return")
        closed = wait_for("the dialog to close",
                          lambda: window(app, "dialog", "Audio device capabilities") is None)
        check(bool(closed), "Enter on OK closes the dialog")

    check_output(app)


def check_output(app):
    """Alt+K opens Check output on the chosen device; Enter runs the check on its monitor."""
    # The closed dialog took the keyboard along; with no window manager, give it back.
    focus = ["xdotool", "search", "--onlyvisible", "--name", "^Vantor  ", "windowfocus", "--sync"]
    wait_for("the keyboard on the main window", lambda: subprocess.run(focus).returncode == 0)
    key("alt+k")
    dialog = wait_for("the check dialog", lambda: window(app, "dialog", "Check output"))
    check(dialog is not None, "Alt+K opens the dialog \"Check output\"")
    if dialog is None:
        return
    # The button box is a panel that only holds the buttons.
    def named_controls():
        return [c for c in controls(dialog, []) if c[0] != "panel"]
    def as_expected():
        found = named_controls()
        return found if {(r, s) for r, s, c, acc in found} == CHECK_DIALOG else None
    found = wait_for("the controls of the check dialog", as_expected) or named_controls()
    spoken_set = {(r, s) for r, s, c, acc in found}
    for control in sorted(CHECK_DIALOG):
        check(control in spoken_set, f"check dialog: {control[0]} says {control[1]!r}")
    check(spoken_set == CHECK_DIALOG, f"check dialog: {len(CHECK_DIALOG)} named controls, "
          f"found {sorted(spoken_set)}")
    source = {(r, s): acc for r, s, c, acc in found}.get(("combo box", "Record from:"))
    check(source is not None and source.name.startswith("Monitor of "),
          f"the check records the output's monitor: {source.name if source else None!r}")
    result = {(r, s): acc for r, s, c, acc in found}.get(("text", "Result"))
    if result is None:
        return
    key("Return")  # Check is the default button
    def read():
        text = result.queryText()
        content = text.getText(0, text.characterCount)
        return content if "the check" in content or "could not" in content else None
    deadline = time.monotonic() + CHECK_TIMEOUT
    content = None
    while content is None and time.monotonic() < deadline:
        try:
            content = read()
        except Exception:
            content = None
        time.sleep(0.2)
    print("check result:\n" + (content or "(none)"))
    check(content is not None and "The output passed the check." in content
          and content.count(" Pass.") == 2, "the check passes on both channels")
    key("Escape")
    closed = wait_for("the check dialog to close", lambda: window(app, "dialog", "Check output") is None)
    check(bool(closed), "Escape closes the check dialog")


if __name__ == "__main__":
    main()
    print("accessibility check: " + ("passed" if failures == 0 else f"{failures} failed"))
    sys.exit(1 if failures else 0)
