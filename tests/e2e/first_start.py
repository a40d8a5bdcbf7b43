#!/usr/bin/python3
"""A first start of the real program shows the welcome pages; "Next", "Next" and "Get started"
clicked as a user would store the completion and uncover the home shell; a second start goes
straight to the shell.

Usage: first_start.py VELVANE. Everything runs inside a network namespace of its own: an X server,
a session bus with the accessibility bus, a private system bus with a mock login manager, the
program and the driver reading its accessibility tree. Exits 77 (skipped) without root or without
the X server, the accessibility bus, python3-pyatspi or xdotool."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_harness import (SESSION, SKIP, START_SECONDS, Desktop, Failure, Run, check, click, current_slide, eventually, log,  # noqa: E402
                         missing, settled, showing)

NEEDED = ["Xvfb", "xdotool", "dbus-daemon", "/usr/libexec/at-spi-bus-launcher"]
NAMESPACE = f"{os.environ.get('E2E_NETNS_PREFIX', 'vvfs')[:6]}{os.getpid() % 100000}"
APP = ("Velvane",)


def start_program(run, desktop):
    output = run.log_file("target.log")
    process = run.start([run.velvane], env=desktop.env, name="Velvane", output=output, core=True)
    output.close()
    return process


def button(name):
    return lambda: next((node for role, n, node in showing(APP) if role == "push button" and n == name), None)


def wait_for(what, probe, timeout=30):
    return eventually(f"the {what}", probe, timeout)


def scenario(run, velvane):
    desktop = Desktop(run, "home")
    desktop.start(DBUS_SYSTEM_BUS_ADDRESS=run.bus_address, XDG_SESSION_ID=SESSION)
    # The driver reads the tree through the same session and clicks at the pace of its display.
    os.environ.update({k: desktop.env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "E2E_DOUBLE_CLICK_MS")
                       if k in desktop.env})

    first = start_program(run, desktop)
    current_slide(APP, "Send power actions", START_SECONDS)
    # Each click waits for its button to stand still, and the next one for the slide the click
    # brought: a click the button took for the second half of a double click fails at its step.
    for label, then in (("Next", "Pair trusted devices"), ("Next", "Keep track of actions")):
        click(settled(f'the "{label}" button at rest', button(label)))
        current_slide(APP, then)
    check(True, '"Next", "Next" brought the second slide, then the third')
    # Every control of the welcome pages carries a name.
    unnamed = [role for role, name, _ in showing(APP)
               if not name and role in ("push button", "combo box", "page tab", "check box", "list item")]
    check(not unnamed, f"every welcome control is named (unnamed: {unnamed})")
    check(button("Close")() is not None, "the close button is there")
    click(settled('the "Get started" button at rest', button("Get started")))
    wait_for("stored completion", lambda: run.stored("home", "welcome_completed") is True)
    check(True, 'completing the welcome pages stored "welcome_completed"')
    # The shell shows only once the welcome pages stop covering it.
    wait_for("shell uncovered", lambda: shell_tab() is not None and button("Get started")() is None
             and button("Close")() is None)
    check(True, "after the fade the window shows the home shell")
    check(run.stop(first) == 0, "the first start ends cleanly")

    second = start_program(run, desktop)
    # The welcome pages are decided before the shell is built, and hide it while they show.
    wait_for("shell of the second start", shell_tab, START_SECONDS)
    check(button("Next")() is None and button("Get started")() is None, "a second start goes straight to the shell")
    check(run.stop(second) == 0, "the second start ends cleanly")


def shell_tab():
    return next((node for role, n, node in showing(APP) if role in ("page tab", "push button") and n == "Power"),
                None)


def inner(velvane):
    run = Run(velvane, None)
    verdict = 1
    try:
        run.make_bus()
        scenario(run, velvane)
        verdict = 0
    except Failure as failure:
        log("FAILED:", failure)
        run.show_logs()
    finally:
        if run.cleanup() and verdict == 0:
            log("FAILED: a program of the run crashed; its core dump and logs are kept in", run.kept)
            verdict = 1
    return verdict


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        return inner(sys.argv[2])
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if os.geteuid() != 0:
        log("skipped: needs root for a network namespace")
        return SKIP
    gone = missing(NEEDED, ["pyatspi"])
    if gone:
        log("skipped: missing", ", ".join(gone))
        return SKIP
    if subprocess.run(["ip", "netns", "add", NAMESPACE], capture_output=True).returncode != 0:
        log("skipped: no network namespace")
        return SKIP
    try:
        subprocess.run(["ip", "-n", NAMESPACE, "link", "set", "lo", "up"], check=True)
        return subprocess.run(["ip", "netns", "exec", NAMESPACE, "/usr/bin/python3", os.path.abspath(__file__),
                               "--inner", os.path.abspath(sys.argv[1])]).returncode
    finally:
        subprocess.run(["ip", "netns", "delete", NAMESPACE], stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    sys.exit(main())
