#!/usr/bin/python3
"""A first start of the real program shows the welcome pages; "Next", "Next" and "Get started"
clicked as a user would store the completion and uncover the home shell; a second start goes
straight to the shell.

Usage: first_start.py VELVANE. Everything runs inside a network namespace of its own: an X server,
a session bus with the accessibility bus, a private system bus with a mock login manager, the
program and the driver reading its accessibility tree. Exits 77 (skipped) without root or without
the X server, the accessibility bus, python3-pyatspi or xdotool."""

import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_e2e import SKIP, Failure, Lines, Run, check, log  # noqa: E402

NEEDED = ["Xvfb", "xdotool", "dbus-daemon", "/usr/libexec/at-spi-bus-launcher"]
NAMESPACE = f"vvfs{os.getpid() % 100000}"


def missing_tools():
    gone = [t for t in NEEDED if not shutil.which(t)]
    try:
        subprocess.run(["/usr/bin/python3", "-c", "import pyatspi"], check=True, capture_output=True)
    except subprocess.CalledProcessError:
        gone.append("python3-pyatspi")
    return gone


class Desktop:
    """The X server, the session and accessibility buses and the program, inside the namespace."""

    def __init__(self, run, velvane):
        self.run = run
        self.velvane = velvane
        self.home = os.path.join(run.work, "home")
        self.runtime = os.path.join(self.home, "runtime")
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        self.display = None
        self.env = None

    def start(self):
        for n in range(90, 140):
            if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
                self.display = f":{n}"
                break
        self.run.start(["Xvfb", self.display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"], name="Xvfb",
                       output=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not os.path.exists(f"/tmp/.X11-unix/X{self.display[1:]}"):
            if time.monotonic() > deadline:
                raise Failure("the X server did not start")
            time.sleep(0.05)
        bus = self.run.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"], name="session bus")
        session = Lines(bus, "session bus").wait(lambda line: line.startswith("unix:"), 10).strip()
        self.env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        self.env.update(DISPLAY=self.display, DBUS_SESSION_BUS_ADDRESS=session, HOME=self.home,
                        XDG_CONFIG_HOME=os.path.join(self.home, "config"), XDG_RUNTIME_DIR=self.runtime,
                        DBUS_SYSTEM_BUS_ADDRESS=self.run.bus_address, XDG_SESSION_ID="e2e",
                        QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", LANG="C.UTF-8",
                        LANGUAGE="en", LC_ALL="C.UTF-8", AVAHI_COMPAT_NOWARN="1")
        self.run.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=self.env,
                       name="accessibility bus", output=subprocess.DEVNULL)
        # The driver reads the tree through the same session.
        os.environ.update(DISPLAY=self.display, DBUS_SESSION_BUS_ADDRESS=session)

    def start_program(self):
        output = open(os.path.join(self.run.work, "target.log"), "a")
        process = self.run.start([self.velvane], env=self.env, name="Velvane", output=output)
        output.close()
        return process

    def prefs(self):
        path = os.path.join(self.home, "config", "Velvane", "Velvane", "preferences.json")
        try:
            with open(path) as f:
                return json.load(f)["values"]
        except (OSError, ValueError):
            return {}

    def click(self, accessible):
        import pyatspi
        box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", str(box.x + box.width // 2), str(box.y + box.height // 2),
                        "click", "1"], env=self.env, check=True)


def application():
    import pyatspi
    desk = pyatspi.Registry.getDesktop(0)
    for i in range(desk.childCount):
        child = desk.getChildAtIndex(i)
        if child is not None and child.name == "Velvane":
            return child
    return None


def controls(root):
    """(role, name, object) of every showing node below root."""
    import pyatspi
    found, stack = [], [root]
    while stack:
        node = stack.pop()
        if node is None:
            continue
        try:
            showing = node.getState().contains(pyatspi.STATE_SHOWING)
            found.append((node.getRoleName(), node.name, node, showing))
            stack.extend(node.getChildAtIndex(i) for i in range(node.childCount))
        except Exception:  # a node that went away meanwhile
            continue
    return found


def wait_for(what, find, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = find()
        if value:
            return value
        time.sleep(0.2)
    raise Failure(f"no {what} within {timeout} s")


def button(name):
    def find():
        app = application()
        if not app:
            return None
        for role, n, node, showing in controls(app):
            if role == "push button" and n == name and showing:
                return node
        return None
    return find


def scenario(run, velvane):
    desktop = Desktop(run, velvane)
    desktop.start()

    first = desktop.start_program()
    for label in ("Next", "Next"):
        desktop.click(wait_for(f'"{label}" button', button(label)))
        time.sleep(1.0)  # the slide's move
    # Every control of the welcome pages carries a name.
    unnamed = [role for role, name, _, showing in controls(application())
               if showing and not name and role in ("push button", "combo box", "page tab", "check box", "list item")]
    check(not unnamed, f"every welcome control is named (unnamed: {unnamed})")
    check(button("Close")() is not None, "the close button is there")
    desktop.click(wait_for('"Get started" button', button("Get started")))
    wait_for("stored completion", lambda: desktop.prefs().get("welcome_completed", {}).get("value") is True)
    check(True, 'completing the welcome pages stored "welcome_completed"')
    wait_for("the shell uncovered", lambda: button("Get started")() is None and button("Close")() is None, 10)
    check(application() is not None, "after the fade the window shows the home shell")
    check(run.stop(first) == 0, "the first start ends cleanly")

    second = desktop.start_program()
    wait_for("the window", application)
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
    gone = missing_tools()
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
