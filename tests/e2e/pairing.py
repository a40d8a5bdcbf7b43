#!/usr/bin/python3
"""Pairing between two instances in two network namespaces joined by a veth pair, each with an X
server, a session bus and an accessibility bus of its own. The requester (the product's services
with its devices page in a window) asks the real program to pair through the add-device dialog and
the look-up by address, clicked as a user would; the real program shows its incoming pairing page,
whose buttons are clicked the same way.

Declining and closing the page (Escape) give the requester the declined reply and store nothing on
either side; approving stores crossed keys on both sides, the requester's devices page lists the
target, and the requester's next power request is performed by the target.

Usage: pairing.py VELVANE REQUESTER. Exits 77 (skipped) without root, namespaces or the tools."""

import json
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_e2e import (IP_CONTROLLER, IP_TARGET, LOGIN_PATH, NS_CONTROLLER, NS_TARGET, PORT, SESSION, SKIP,  # noqa: E402
                     Failure, Lines, NoNamespaces, Run, check, log)

NEEDED = ["ip", "Xvfb", "xdotool", "dbus-daemon", "/usr/libexec/at-spi-bus-launcher"]
ROLES_NAMED = ("push button", "check box", "toggle button", "text", "entry", "list item", "combo box", "radio button")


# ---- the accessibility agent: runs inside one namespace, on that side's buses ----

def agent(app_names):
    import pyatspi

    def application():
        desk = pyatspi.Registry.getDesktop(0)
        for i in range(desk.childCount):
            child = desk.getChildAtIndex(i)
            if child is not None and child.name in app_names:
                return child
        return None

    def showing_nodes():
        app = application()
        if app is None:
            return []
        found, stack = [], [app]
        while stack:
            node = stack.pop()
            if node is None:
                continue
            try:
                if node.getState().contains(pyatspi.STATE_SHOWING):
                    found.append((node.getRoleName(), node.name or "", node))
                stack.extend(node.getChildAtIndex(i) for i in range(node.childCount))
            except Exception:  # a node that went away meanwhile
                continue
        return found

    def find(role, name):
        roles = role.split("|")  # "text|entry": the role names differ between toolkit versions
        for r, n, node in showing_nodes():
            if r in roles and n == name:
                return node
        return None

    def wait(role, name, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            node = find(role, name)
            if node is not None:
                return node
            time.sleep(0.2)
        return None

    def xdotool(*args):
        subprocess.run(["xdotool", *args], check=True)

    def click(node):
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        xdotool("mousemove", str(box.x + box.width // 2), str(box.y + box.height // 2), "click", "1")

    def reply(value):
        sys.stdout.write("E2E " + json.dumps(value) + "\n")
        sys.stdout.flush()

    reply({"ok": True, "ready": True})
    while True:
        line = sys.stdin.readline()
        if not line:
            break
        command = json.loads(line)
        op = command["op"]
        try:
            if op in ("wait", "click"):
                node = wait(command["role"], command["name"], command.get("timeout", 20))
                if node is None:
                    reply({"ok": False, "error": f"no showing {command['role']} \"{command['name']}\"",
                           "showing": [(r, n) for r, n, _ in showing_nodes()][:80]})
                    continue
                if op == "click":
                    time.sleep(0.6)  # let an opening dialog or sheet finish its move
                    click(find(command["role"], command["name"]) or node)
                reply({"ok": True})
            elif op == "gone":
                deadline = time.monotonic() + command.get("timeout", 20)
                while find(command["role"], command["name"]) is not None and time.monotonic() < deadline:
                    time.sleep(0.2)
                reply({"ok": find(command["role"], command["name"]) is None})
            elif op == "type":
                xdotool("type", "--delay", "30", command["text"])
                reply({"ok": True})
            elif op == "key":
                if "role" in command:  # without a window manager the keys go to the window under the pointer
                    node = wait(command["role"], command["name"], command.get("timeout", 20))
                    if node is not None:
                        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                        xdotool("mousemove", str(box.x + box.width // 2), str(box.y + box.height // 2))
                xdotool("key", command["key"])
                reply({"ok": True})
            elif op == "unnamed":
                reply({"ok": True, "unnamed": [r for r, n, _ in showing_nodes() if r in ROLES_NAMED and not n.strip()]})
            else:
                reply({"ok": False, "error": "unknown op " + op})
        except Exception as error:  # the driver reports it
            reply({"ok": False, "error": repr(error)})
    return 0


# ---- one side: namespace, X server, buses, program, agent ----

class Side:
    def __init__(self, run, who, namespace, app_names):
        self.run = run
        self.who = who
        self.namespace = namespace
        self.app_names = app_names
        self.home = run.home(who)
        self.runtime = os.path.join(self.home, "runtime")
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        self.env = None
        self.agent = None
        self.program = None

    def inside(self, argv):
        return ["ip", "netns", "exec", self.namespace] + argv

    def start_desktop(self, display):
        self.run.start(self.inside(["Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"]),
                       name=f"Xvfb {self.who}", output=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not os.path.exists(f"/tmp/.X11-unix/X{display[1:]}"):
            if time.monotonic() > deadline:
                raise Failure(f"the X server of the {self.who} did not start")
            time.sleep(0.05)
        bus = self.run.start(self.inside(["dbus-daemon", "--session", "--nofork", "--print-address=1"]),
                             name=f"session bus {self.who}")
        session = Lines(bus, "session bus").wait(lambda line: line.startswith("unix:"), 10).strip()
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SYSTEM_BUS_ADDRESS", "XDG_SESSION_ID")}
        self.env.update(DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=session, HOME=self.home,
                        XDG_CONFIG_HOME=os.path.join(self.home, "config"), XDG_RUNTIME_DIR=self.runtime,
                        QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", LANG="C.UTF-8",
                        LANGUAGE="en", LC_ALL="C.UTF-8", AVAHI_COMPAT_NOWARN="1")
        self.run.start(self.inside(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"]), env=self.env,
                       name=f"accessibility bus {self.who}", output=subprocess.DEVNULL)

    def start_agent(self):
        self.agent = self.run.start(self.inside(["/usr/bin/python3", os.path.abspath(__file__), "--agent",
                                                 ",".join(self.app_names)]),
                                    env=self.env, name=f"agent {self.who}", stdin=True)
        self.agent.e2e_lines = Lines(self.agent, f"agent {self.who}")
        self.run.answer(self.agent, 20)

    def ui(self, op, timeout=40, **args):
        self.agent.stdin.write((json.dumps(dict(op=op, **args)) + "\n").encode())
        self.agent.stdin.flush()
        reply = self.run.answer(self.agent, timeout)
        if not reply.get("ok"):
            raise Failure(f"{self.who}: {op} {args}: {reply}")
        return reply

    def click(self, role, name, timeout=20):
        self.ui("click", role=role, name=name, timeout=timeout)

    def write_prefs(self, values):
        path = self.run.prefs_path(self.who)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            json.dump({"format": 1, "values": values}, f)
        os.chmod(path, 0o600)

    def favorites(self):
        try:
            stored = self.run.read_prefs(self.who).get("devices", {}).get("value", [])
        except (OSError, ValueError):
            return []
        return [json.loads(entry) for entry in stored]


def prefs(alias):
    # A settled installation: schema version 2 (else it is taken for a first start) and the welcome
    # pages done; no identity yet, so each side makes its own.
    return {"version": {"type": "int", "value": 2}, "welcome_completed": {"type": "bool", "value": True},
            "alias": {"type": "text", "value": alias}, "port": {"type": "int", "value": PORT},
            "multicast_scan": {"type": "bool", "value": True}, "mdns_scan": {"type": "bool", "value": False},
            "full_net_scan": {"type": "bool", "value": False}}


def free_displays(count):
    found = []
    for n in range(150, 250):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            found.append(f":{n}")
            if len(found) == count:
                return found
    raise Failure("no free X display number")


def eventually(what, probe, timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(0.2)
    raise Failure(f"{what}: not within {timeout} s")


def scenario(run, velvane, requester_program):
    run.make_network()
    run.make_bus()
    target = Side(run, "target", NS_TARGET, ("Velvane",))
    requester = Side(run, "requester", NS_CONTROLLER, ("Velvane", "e2e_devices"))
    for side, display in zip((target, requester), free_displays(2)):
        side.start_desktop(display)
    target.write_prefs(prefs("Target"))
    requester.write_prefs(prefs("Requester"))

    output = open(os.path.join(run.work, "target.log"), "a")
    target_env = dict(target.env, DBUS_SYSTEM_BUS_ADDRESS=run.bus_address, XDG_SESSION_ID=SESSION)
    target.program = run.start(target.inside([velvane]), env=target_env, name="Velvane", output=output)
    output.close()
    requester.program = run.start(requester.inside([requester_program]), env=requester.env, name="requester",
                                  stdin=True)
    requester.program.e2e_lines = Lines(requester.program, "requester", run.transcript)
    ready = run.answer(requester.program, 30)
    check(ready.get("ok") and ready.get("port") == PORT, f"the requester serves on {PORT}")
    requester_fp = ready["fingerprint"]
    def stored_identity():
        try:
            return run.read_prefs("target").get("fingerprint", {}).get("value")
        except (OSError, ValueError):
            return None
    target_fp = eventually("the target's identity", stored_identity, 30)
    target.start_agent()
    requester.start_agent()

    def send_request():
        """The devices page's road: "Add", "Look up IP address", the address, "Submit", the sheet."""
        run.ask(requester.program, "open-add")
        requester.ui("wait", role="list item", name="Look up IP address")
        shot("add-device")
        requester.click("list item", "Look up IP address")
        requester.click("text|entry", "Look up IP address")
        requester.ui("type", text=IP_TARGET)
        shot("look-up")
        requester.click("push button", "Submit")
        requester.ui("wait", role="push button", name="Send Pairing Request")
        shot("confirm-sheet")
        requester.click("push button", "Send Pairing Request")
        target.ui("wait", role="push button", name="Approve", timeout=20)

    shots = os.environ.get("E2E_SHOTS")  # a folder: the requester's window at each step

    def shot(name):
        if shots:
            run.ask(requester.program, "shot " + os.path.join(os.path.abspath(shots), name + ".png"))

    def notices():
        return run.ask(requester.program, "notices")["notices"]

    # Declined by the button, then by leaving the page with Escape: the requester hears no each time.
    for how in ("Decline", "Escape"):
        before = len(notices())
        send_request()
        if how == "Decline":
            unnamed = target.ui("unnamed")["unnamed"]
            check(not unnamed, f"every control of the pairing page is named (unnamed: {unnamed})")
            target.click("push button", "Decline")
        else:
            target.ui("key", key="Escape", role="push button", name="Advanced")
        target.ui("gone", role="push button", name="Approve", timeout=10)
        said = eventually("the requester's answer", lambda: notices()[before:] if any(
            "declined" in n for n in notices()[before:]) else None)
        check(any(n == "Target: Pairing request declined" for n in said),
              f"{how}: the requester is told \"Target: Pairing request declined\"")
        time.sleep(0.5)
        check(run.ask(requester.program, "favorites")["favorites"] == [] and target.favorites() == [],
              f"{how}: neither side stored a favourite")

    send_request()
    target.click("push button", "Approve")
    target.ui("gone", role="push button", name="Approve", timeout=10)
    theirs = eventually("the requester's favourite", lambda: run.ask(requester.program, "favorites")["favorites"])
    ours = eventually("the target's favourite", target.favorites)
    check(len(theirs) == 1 and theirs[0]["fingerprint"].lower() == target_fp.lower()
          and theirs[0]["ip"] == IP_TARGET, "the requester stored the target as its one favourite")
    check(len(ours) == 1 and ours[0]["fingerprint"].lower() == requester_fp.lower()
          and ours[0]["ip"] == IP_CONTROLLER, "the target stored the requester as its one favourite")
    check(theirs[0]["pairId"] == ours[0]["id"] and ours[0]["pairId"] == theirs[0]["id"]
          and theirs[0]["id"] != ours[0]["id"], "the keys are crossed: each side holds the other's key as pairId")
    check("Pairing request sent to Target" in notices(), "the requester showed that its request went out")
    requester.ui("wait", role="list item", name="Target", timeout=10)
    check(True, "the requester's devices page lists the target")
    shot("devices-page")

    reply = run.ask(requester.program, "power lock")
    check(reply.get("ok"), f"the requester's next power request succeeds ({reply})")
    session = f"{LOGIN_PATH}/session/{SESSION}"
    eventually("the lock", lambda: run.calls(session, "Lock"), 5)
    check(len(run.calls(session, "Lock")) == 1, "the target locked its session once")

    run.ask(requester.program, "quit")
    check(run.finish(requester.program) == 0, "the requester ends cleanly")
    check(run.stop(target.program) == 0, "the target ends cleanly on SIGTERM")
    stored = [f for f in target.favorites() if f["fingerprint"].lower() == requester_fp.lower()]
    check(len(stored) == 1 and stored[0]["pairId"] == theirs[0]["id"], "the target's favourite survived its exit")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--agent":
        return agent(sys.argv[2].split(","))
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    if os.geteuid() != 0:
        print("SKIP: the pairing run needs root to create its network namespaces")
        return SKIP
    gone = [t for t in NEEDED if not shutil.which(t)]
    for module in ("pyatspi", "dbusmock"):
        if subprocess.run(["/usr/bin/python3", "-c", f"import {module}"], capture_output=True).returncode != 0:
            gone.append(module)
    if gone:
        print("SKIP: missing", ", ".join(gone))
        return SKIP
    run = Run(os.path.abspath(sys.argv[1]), None)

    # A stop from outside (ctest, ^C) still tears everything down.
    def interrupted(signum, _frame):
        raise Failure(f"stopped by signal {signum}")
    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGINT, interrupted)
    began = time.monotonic()
    try:
        scenario(run, os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
    except NoNamespaces as why:
        print(f"SKIP: no network namespace could be made: {why}")
        return SKIP
    except Exception as failure:
        log("FAILED:", failure if isinstance(failure, Failure) else repr(failure))
        run.show_logs()
        if not isinstance(failure, Failure):
            raise
        return 1
    finally:
        run.cleanup()
        log(f"took {time.monotonic() - began:.1f} s")
    log("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
