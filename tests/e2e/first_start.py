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
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_harness import (SESSION, SKIP, Desktop, Failure, Run, application, check, click, eventually,  # noqa: E402
                         log, missing, settled, showing)

NEEDED = ["Xvfb", "xdotool", "dbus-daemon", "/usr/libexec/at-spi-bus-launcher"]
NAMESPACE = f"{os.environ.get('E2E_NETNS_PREFIX', 'vvfs')[:6]}{os.getpid() % 100000}"
APP = ("Velvane",)


def start_program(run, desktop):
    output = run.log_file("target.log")
    process = run.start([run.velvane], env=desktop.env, name="Velvane", output=output)
    output.close()
    return process


def button(name):
    return lambda: next((node for role, n, node in showing(APP) if role == "push button" and n == name), None)


def wait_for(what, probe, timeout=30):
    return eventually(f"the {what}", probe, timeout)


def showing_text(text):
    return lambda: next((node for _, n, node in showing(APP) if n == text), None)


def scenario(run, velvane):
    desktop = Desktop(run, "home")
    desktop.start(DBUS_SYSTEM_BUS_ADDRESS=run.bus_address, XDG_SESSION_ID=SESSION)
    # The driver reads the tree through the same session.
    os.environ.update(DISPLAY=desktop.display, DBUS_SESSION_BUS_ADDRESS=desktop.env["DBUS_SESSION_BUS_ADDRESS"])

    first = start_program(run, desktop)
    # Each click waits for its button to stand still, and then for the next slide, so that a slow
    # slide on a loaded machine neither swallows a click nor takes it for the wrong page.
    for label, then in (("Next", "Pair trusted devices"), ("Next", "Keep track of actions")):
        click(settled(f'the "{label}" button at rest', button(label)))
        wait_for(f'slide "{then}"', showing_text(then))
    # Every control of the welcome pages carries a name.
    unnamed = [role for role, name, _ in showing(APP)
               if not name and role in ("push button", "combo box", "page tab", "check box", "list item")]
    check(not unnamed, f"every welcome control is named (unnamed: {unnamed})")
    check(button("Close")() is not None, "the close button is there")
    click(settled('the "Get started" button at rest', button("Get started")))
    wait_for("stored completion", lambda: run.stored("home", "welcome_completed") is True)
    check(True, 'completing the welcome pages stored "welcome_completed"')
    wait_for("the shell uncovered", lambda: button("Get started")() is None and button("Close")() is None, 10)
    check(application(APP) is not None, "after the fade the window shows the home shell")
    check(run.stop(first) == 0, "the first start ends cleanly")

    second = start_program(run, desktop)
    wait_for("window", lambda: application(APP))
    time.sleep(3)  # time enough for welcome pages to appear, were they to
    check(button("Next")() is None and button("Get started")() is None, "a second start goes straight to the shell")
    check(run.stop(second) == 0, "the second start ends cleanly")


def inner(velvane):
    run = Run(velvane, None)
    try:
        run.make_bus()
        scenario(run, velvane)
        return 0
    except Failure as failure:
        log("FAILED:", failure)
        run.show_logs()
        return 1
    finally:
        run.cleanup()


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
