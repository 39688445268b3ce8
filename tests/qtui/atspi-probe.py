#!/usr/bin/python3
# What a screen reader sees of a program's status window through AT-SPI, one line per fact on
# standard output, for the accessibility tests:
#
#   atspi-probe.py PID WINDOW-NAME
#
# Finds the application of process PID on the accessibility bus and its top-level window named
# WINDOW-NAME (waiting up to 20 s for both), prints the window and each of its children:
#
#   window role=dialog name=...
#   child role=image name=スイッチ1 description=オフ showing=1
#   ...
#   ready
#
# then, until it is ended, one line for each change of an accessible description or name
# within the program, with the monotonic clock's time (seconds, the clock of
# std::chrono::steady_clock) at which it arrived:
#
#   event kind=description name=スイッチ1 value=オン at=12345.678901
#
# "ready" comes after the listeners are registered and after a request to the program that
# went out behind the registration, so the program knows of them by then and sends the events.
# Exits with 2 when the application or the window does not appear.
import sys
import time

import pyatspi


def out(line):
    print(line, flush=True)


def role_of(accessible):
    return accessible.getRoleName().replace(" ", "-")


def showing(accessible):
    return int(accessible.getState().contains(pyatspi.STATE_SHOWING))


def find_window(pid, name):
    for app in pyatspi.Registry.getDesktop(0):
        if app is None:
            continue
        try:
            if app.get_process_id() != pid:
                continue
            for window in app:
                if window is not None and window.name == name:
                    return window
        except Exception:  # an application that went away meanwhile
            continue
    return None


def describe(window):
    out(f"window role={role_of(window)} name={window.name}")
    for child in window:
        out(
            f"child role={role_of(child)} name={child.name} "
            f"description={child.description} showing={showing(child)}"
        )


def main():
    pid = int(sys.argv[1])
    name = sys.argv[2]
    deadline = time.monotonic() + 20
    window = find_window(pid, name)
    while window is None and time.monotonic() < deadline:
        time.sleep(0.05)
        window = find_window(pid, name)
    if window is None:
        out("no window")
        return 2

    def on_event(event):
        source = event.source
        if event.type.startswith("object:property-change:accessible-description"):
            kind, value = "description", source.description
        else:
            kind, value = "name", source.name
        out(f"event kind={kind} name={source.name} value={value} at={time.monotonic():.6f}")

    pyatspi.Registry.registerEventListener(
        on_event,
        "object:property-change:accessible-description",
        "object:property-change:accessible-name",
    )
    describe(window)
    out("ready")
    pyatspi.Registry.start()
    return 0


if __name__ == "__main__":
    sys.exit(main())
