#!/usr/bin/python3
"""Pairing between two instances in two network namespaces joined by a veth pair, each with an X
server, a session bus and an accessibility bus of its own. The requester (the product's services
with its devices page in a window) asks the real program to pair through the add-device dialog and
the look-up by address, clicked as a user would; the real program shows its incoming pairing page,
whose buttons are clicked the same way.

Declining and closing the page (Escape) give the requester the declined reply and store nothing on
either side; approving stores crossed keys on both sides, the requester's devices page lists the
target, and the requester's next power request is performed by the target. The real program keeps
waiting while its page is open, so the wait that runs out is shown at the same address by a
headless instance that can show no page: once the driver moves its decision timers past the wait,
the requester hears no, and nothing is stored.

Usage: pairing.py VELVANE REQUESTER CONTROLLER. Exits 77 (skipped) without root, namespaces or the
tools. E2E_SHOTS (a folder) keeps the requester's window at each step; E2E_LOGS, the logs of a
failed run."""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_harness import (IP_CONTROLLER, IP_TARGET, LOGIN_PATH, NS_CONTROLLER, NS_TARGET, PORT, SESSION,  # noqa: E402
                         START_SECONDS, Desktop, Failure, Lines, Run, check, click, controls, current_slide, drive,
                         eventually, find, focused, key, matches, note, point_at, settled, showing, state_of,
                         step_focus, tree, walk_focus)

NEEDED = ["ip", "Xvfb", "xdotool", "dbus-daemon", "/usr/libexec/at-spi-bus-launcher"]
ROLES_NAMED = ("push button", "check box", "toggle button", "text", "entry", "list item", "combo box", "radio button")
DECLINED = "{}: Pairing request declined"
# Each wait of a case is bounded; a slow step fails the run instead of hanging it.
PAGE_SECONDS = 20
ANSWER_SECONDS = 15


# ---- the accessibility agent: runs inside one namespace, on that side's buses ----

def inside(node, outer):
    import pyatspi
    a = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    b = outer.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return b.x <= a.x and b.y <= a.y and a.x + a.width <= b.x + b.width and a.y + a.height <= b.y + b.height


def agent(names):
    def wait(role, name, timeout, match="exact", every=0.2):
        return eventually(f'a showing {role} "{name}"', lambda: find(names, role, name, match), timeout, every)

    def reply(value):
        sys.stdout.write("E2E " + json.dumps(value) + "\n")
        sys.stdout.flush()

    reply({"ok": True, "ready": True})
    for line in sys.stdin:
        command = json.loads(line)
        op = command["op"]
        timeout = command.get("timeout", PAGE_SECONDS)
        try:
            match = command.get("match", "exact")
            if op == "wait" and command.get("among"):  # also scrolled out of view ("visible"), or hidden ("all")
                node = eventually(f'a {command["among"]} {command["role"]} "{command["name"]}"',
                                  lambda: find(names, command["role"], command["name"], match, command["among"]),
                                  timeout)
                reply({"ok": True, "name": node.name, "description": node.description})
            elif op in ("wait", "click"):
                node = wait(command["role"], command["name"], timeout, match, command.get("every", 0.2))
                at = time.time()  # when it showed, or when it was clicked
                if op == "click":
                    if not command.get("at_once"):
                        # Where it stands once an opening dialog or sheet has finished its move.
                        node = settled(f'a {command["role"]} "{command["name"]}" at rest',
                                       lambda: find(names, command["role"], command["name"], match), timeout)
                    at = time.time()
                    click(node, command.get("across", 0.5))
                reply({"ok": True, "name": node.name, "description": node.description, "at": at})
            elif op == "settled":
                # The one in view, once it stands still; one out of view (among "visible" or "all",
                # and none of that name in view) has no place to settle in.
                among = command.get("among", "showing")
                shown = lambda: find(names, command["role"], command["name"], match)
                if among != "showing" and shown() is None:
                    node = eventually(f'a {among} {command["role"]} "{command["name"]}"',
                                      lambda: shown() or find(names, command["role"], command["name"], match, among),
                                      timeout)
                if among == "showing" or shown() is not None:
                    node = settled(f'a {command["role"]} "{command["name"]}" at rest', shown, timeout)
                reply({"ok": True, "name": node.name, "description": node.description})
            elif op == "current":
                node = current_slide(names, command["name"], timeout)
                reply({"ok": True, "name": node.name})
            elif op == "gone":
                eventually(f'no showing {command["role"]} "{command["name"]}"',
                           lambda: find(names, command["role"], command["name"], match) is None, timeout)
                reply({"ok": True})
            elif op == "reveal":
                # The wheel over a showing control of the page, as a user scrolls down to another.
                point_at(wait(command["over_role"], command["over_name"], timeout))
                def whole():
                    node, frame = find(names, command["role"], command["name"], match), find(names, "frame", "", "prefix")
                    return node is not None and frame is not None and inside(node, frame)
                eventually(f'a {command["role"]} "{command["name"]}" scrolled into view',
                           lambda: whole() or subprocess.run(["xdotool", "click", "5"], check=True) and None,
                           timeout, 0.3)
                reply({"ok": True})
            elif op == "state":
                node = wait(command["role"], command["name"], timeout, match)
                reply({"ok": True, "state": state_of(node, command["state"])})
            elif op == "tree":
                reply({"ok": True, "tree": tree(names)})
            elif op == "type":
                subprocess.run(["xdotool", "type", "--delay", "30", command["text"]], check=True)
                reply({"ok": True})
            elif op == "key":
                # Without a window manager the keys go to the window under the pointer.
                point_at(wait(command["role"], command["name"], timeout))
                subprocess.run(["xdotool", "key", command["key"]], check=True)
                reply({"ok": True})
            elif op == "controls":
                # Once the screen stands: the same controls at two looks in a row.
                last = [None]
                def still():
                    now = controls(names)
                    same = last[0] is not None and [c[0] for c in now] == [c[0] for c in last[0]]
                    last[0] = now
                    return now if same else None
                reply({"ok": True, "controls": eventually("the screen's controls at rest", still, timeout, 0.4)})
            elif op == "focused":
                reply({"ok": True, "focused": focused(names)})
            elif op == "press":
                # A key as a keyboard user presses it: to the window that holds the input focus.
                for _ in range(command.get("times", 1)):
                    key(command["key"])
                reply({"ok": True})
            elif op == "window":
                # Keys go to the program's window from here on, wherever the pointer is (there is no
                # window manager to give it focus); the pointer rests in a corner, over nothing.
                window = eventually("the program's window", lambda: subprocess.run(
                    ["xdotool", "search", "--onlyvisible", "--name", command.get("title", "Velvane")],
                    capture_output=True, text=True).stdout.split(), timeout)[0]
                subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
                subprocess.run(["xdotool", "mousemove", "1279", "799"], check=True)
                reply({"ok": True, "window": window})
            elif op == "walk":
                reply({"ok": True, "order": walk_focus(names, command["key"], command.get("limit", 60),
                                                        command.get("still", 1.5))})
            elif op == "focus":
                # Keys pressed until the control of that role and name holds the focus.
                wanted = lambda now: now and now[1] in command["role"].split("|") and matches(now[2], command["name"], match)
                seen = []
                now = focused(names)
                for _ in range(command.get("limit", 40)):
                    if wanted(now):
                        break
                    now = step_focus(names, command.get("key", "Tab"), command.get("still", 1.5))
                    if now in seen:  # round once: it is not in the order
                        break
                    seen.append(now)
                if not wanted(now):
                    raise Failure(f'no {command["role"]} "{command["name"]}" in focus after {len(seen)} presses of '
                                  f'{command.get("key", "Tab")} (focused in turn: {[s and s[1:] for s in seen]})')
                reply({"ok": True, "focused": now, "presses": len(seen)})
            elif op == "unnamed":
                reply({"ok": True, "unnamed": [r for r, n, _ in showing(names) if r in ROLES_NAMED and not n.strip()]})
            else:
                reply({"ok": False, "error": "unknown op " + op})
        except Exception as error:  # the driver reports it, with what was showing
            reply({"ok": False, "error": str(error) if isinstance(error, Failure) else repr(error),
                   "showing": [(r, n) for r, n, _ in showing(names)][:80]})
    return 0


# ---- one side: namespace, X server, buses, program, agent ----

class Side(Desktop):
    def __init__(self, run, who, namespace, app_names):
        super().__init__(run, who, ["ip", "netns", "exec", namespace])
        self.app_names = app_names
        self.agent = None
        self.program = None

    def start_agent(self):
        self.agent = self.run.start(self.prefix + ["/usr/bin/python3", os.path.abspath(__file__), "--agent",
                                                   ",".join(self.app_names)],
                                    env=self.env, name=f"agent {self.who}", stdin=True)
        self.agent.e2e_lines = Lines(self.agent, f"agent {self.who}")
        self.run.answer(self.agent, 20)

    def ui(self, op, timeout=PAGE_SECONDS, **args):
        note(f"{self.who}: {op} {json.dumps(args, ensure_ascii=False)[:200]}")
        self.agent.stdin.write((json.dumps(dict(op=op, timeout=timeout, **args)) + "\n").encode())
        self.agent.stdin.flush()
        # A look at a large tree can take seconds on a loaded machine: the agent may answer late.
        reply = self.run.answer(self.agent, timeout + 30)
        if not reply.get("ok"):
            raise Failure(f"{self.who}: {op} {args}: {reply}")
        return reply

    def click(self, role, name, timeout=PAGE_SECONDS):
        self.ui("click", role=role, name=name, timeout=timeout)


def prefs(alias):
    # A settled installation: schema version 2 (else it is taken for a first start) and the welcome
    # pages done; no identity yet, so each side makes its own.
    return {"version": {"type": "int", "value": 2}, "welcome_completed": {"type": "bool", "value": True},
            "alias": {"type": "text", "value": alias}, "port": {"type": "int", "value": PORT},
            "multicast_scan": {"type": "bool", "value": True}, "mdns_scan": {"type": "bool", "value": False},
            "full_net_scan": {"type": "bool", "value": False}}


def scenario(run, requester_program):
    run.make_network()
    run.make_bus()
    target = Side(run, "target", NS_TARGET, ("Velvane",))
    requester = Side(run, "requester", NS_CONTROLLER, ("Velvane", "e2e_devices"))
    for side in (target, requester):
        side.start()
    run.write_prefs("target", prefs("Target"))
    run.write_prefs("requester", prefs("Requester"))

    output = run.log_file("target.log")
    target_env = dict(target.env, DBUS_SYSTEM_BUS_ADDRESS=run.bus_address, XDG_SESSION_ID=SESSION)
    target.program = run.start(target.prefix + [run.velvane], env=target_env, name="Velvane", output=output, core=True)
    output.close()
    output = run.log_file("requester.log")  # its own log lines; its answers go to controller.log
    requester.program = run.start(requester.prefix + [requester_program], env=requester.env, name="requester",
                                  stdin=True, errors=output, core=True)
    output.close()
    requester.program.e2e_lines = Lines(requester.program, "requester", run.transcript)
    ready = run.answer(requester.program, START_SECONDS)
    check(ready.get("ok") and ready.get("port") == PORT, f"the requester serves on {PORT}")
    requester_fp = ready["fingerprint"]
    target_fp = run.wait_for_identity("target")
    target.start_agent()
    requester.start_agent()

    shots = os.environ.get("E2E_SHOTS")  # a folder: the requester's window at each step

    def shot(name):
        if shots:
            run.ask(requester.program, "shot " + os.path.join(os.path.abspath(shots), name + ".png"))

    def notices():
        return run.ask(requester.program, "notices")["notices"]

    def favorites():
        return run.ask(requester.program, "favorites")["favorites"]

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

    def heard_no(before, name):
        said = eventually("the requester's answer", lambda: [n for n in notices()[before:] if "declined" in n],
                          ANSWER_SECONDS)
        check(said == [DECLINED.format(name)], f"the requester is told \"{DECLINED.format(name)}\" once ({said})")

    # Declined by the button, then by leaving the page with Escape: the requester hears no each time.
    for how in ("Decline", "Escape"):
        before = len(notices())
        send_request()
        target.ui("wait", role="push button", name="Approve")
        if how == "Decline":
            unnamed = target.ui("unnamed")["unnamed"]
            check(not unnamed, f"every control of the pairing page is named (unnamed: {unnamed})")
            target.click("push button", "Decline")
        else:
            target.ui("key", key="Escape", role="push button", name="Advanced")
        target.ui("gone", role="push button", name="Approve", timeout=10)
        heard_no(before, "Target")
        time.sleep(0.5)  # a store write would have followed the answer by now
        check(favorites() == [] and run.favorites("target") == [], f"{how}: neither side stored a favourite")

    send_request()
    target.click("push button", "Approve")
    target.ui("gone", role="push button", name="Approve", timeout=10)
    theirs = eventually("the requester's favourite", favorites, ANSWER_SECONDS)
    ours = eventually("the target's favourite", lambda: run.favorites("target"), ANSWER_SECONDS)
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
    check(run.stop(target.program) == 0, "the target ends cleanly on SIGTERM")
    stored = [f for f in run.favorites("target") if f["fingerprint"].lower() == requester_fp.lower()]
    check(len(stored) == 1 and stored[0]["pairId"] == theirs[0]["id"], "the target's favourite survived its exit")

    # At the target's address now, an instance without a window: nobody can answer its request.
    run.write_prefs("receiver", prefs("Receiver"))
    receiver = run.start_controller(NS_TARGET, "receiver")
    before = len(notices())
    send_request()
    check(run.ask(receiver, "wait-pairing 10000", timeout=15).get("ok"), "the receiver holds the request")
    check(not [n for n in notices()[before:] if "declined" in n], "the request waits for a decision")
    check(run.ask(receiver, "expire-pairing 10000").get("ok"), "the receiver's decision time ran out")
    heard_no(before, "Receiver")
    time.sleep(0.5)
    check(favorites() == theirs and run.favorites("receiver") == [],
          "an expired request stored nothing on either side")

    run.ask(receiver, "quit")
    check(run.finish(receiver) == 0, "the receiver ends cleanly")
    run.ask(requester.program, "quit")
    check(run.finish(requester.program) == 0, "the requester ends cleanly")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--agent":
        return agent(sys.argv[2].split(","))
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    velvane, requester, controller = (os.path.abspath(a) for a in sys.argv[1:])
    return drive("pairing run", NEEDED, ["pyatspi", "dbus", "dbusmock"], lambda: Run(velvane, controller),
                 lambda run: scenario(run, requester))


if __name__ == "__main__":
    sys.exit(main())
