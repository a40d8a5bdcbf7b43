#!/usr/bin/python3
"""One power action after another from a controller to the real program, across two network
namespaces joined by a veth pair, with a private system bus and a mock login manager.

Usage: run_e2e.py VELVANE CONTROLLER. Exits 77 (skipped) when namespaces cannot be made.
E2E_WRAP (for instance "valgrind -q") runs the controller under a tool."""

import json
import os
import statistics
import sys
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_harness import (IP_CONTROLLER, IP_TARGET, LOGIN_PATH, MAC_TARGET, NS_TARGET, PORT, SESSION,  # noqa: E402
                         START_SECONDS, Lines, check, drive, log, Run)

ALL_BUT_WAKE = 1022

WOL_LISTENER = r"""
import select, socket, sys
mac = bytes.fromhex(sys.argv[1].replace(':', ''))
want = b'\xff' * 6 + mac * 16
socks = []
for port in (9, 7):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(('0.0.0.0', port))
    socks.append((s, port))
print('listening', flush=True)
while True:
    ready, _, _ = select.select([s for s, _ in socks], [], [])
    for s, port in socks:
        if s in ready:
            data, sender = s.recvfrom(2048)
            print('packet', port, sender[0], len(data), 'match' if data == want else 'other', flush=True)
"""


def start_wake_listener(run):
    """A listener for magic packets on ports 9 and 7 in the target's namespace; its lines once it
    listens."""
    wol = run.start(["ip", "netns", "exec", NS_TARGET, "/usr/bin/python3", "-c", WOL_LISTENER, MAC_TARGET],
                    name="wake listener")
    lines = Lines(wol, "wake listener")
    lines.wait(lambda l: l == "listening", 10)
    return lines


def text(value):
    return {"type": "text", "value": value}


def favorite(key, peer_key, fingerprint, ip, alias, mask):
    return json.dumps({"id": key, "fingerprint": fingerprint, "ip": ip, "port": PORT, "alias": alias,
                       "deviceType": "linux", "deviceModel": None, "macAddresses": None, "pairId": peer_key,
                       "allowedPowerActions": mask, "remoteAllowedPowerActions": ALL_BUT_WAKE,
                       "hideDevice": False, "editedAlias": None}, separators=(",", ":"))


def scenario(run):
    run.make_network()
    run.make_bus()
    wol_lines = start_wake_listener(run)

    # First start of both: each makes its identity. Nothing knows the other's address, DNS-SD and
    # range scans are off, so the controller can only learn of the target by multicast.
    controller = run.start_controller()
    started = time.time()
    target = run.start_target()
    found = run.ask(controller, f"wait-any {START_SECONDS * 1000}", timeout=START_SECONDS + 10)
    target_fp = run.wait_for_identity("target")
    check(found.get("ok") and found["device"]["fingerprint"] == target_fp and found["device"]["ip"] == IP_TARGET,
          "the controller lists the target, found by multicast alone")
    discovery_ms = found["at"] - int(started * 1000)
    check(found["udp"], "the listing followed the target's multicast announcement")
    controller_fp = run.ask(controller, "info")["fingerprint"]
    run.ask(controller, "quit")
    check(run.finish(controller) == 0, "the controller ends cleanly")
    check(run.stop(target) == 0, "the target ends cleanly on SIGTERM")

    # Paired as pairing leaves them: each side's own key as `id`, the peer's key as `pairId`.
    key_of_target = uuid.uuid4().hex  # the target's key for the controller
    key_of_controller = uuid.uuid4().hex  # the controller's key for the target
    settings = {"multicast_scan": {"type": "bool", "value": True}, "mdns_scan": {"type": "bool", "value": False},
                "full_net_scan": {"type": "bool", "value": False},
                "allow_wake_on_lan": {"type": "bool", "value": True}, "port": {"type": "int", "value": PORT}}
    values = run.read_prefs("target")
    values.update(settings, alias=text("Target"), devices={"type": "list", "value": [
        favorite(key_of_target, key_of_controller, controller_fp, IP_CONTROLLER, "Controller", ALL_BUT_WAKE)]})
    run.write_prefs("target", values)
    values = run.read_prefs("controller")
    values.update(settings, alias=text("Controller"), devices={"type": "list", "value": [
        favorite(key_of_controller, key_of_target, target_fp, IP_TARGET, "Target", 6)]})
    run.write_prefs("controller", values)

    controller = run.start_controller()
    target = run.start_target()
    listed = run.ask(controller, f"wait-listed {START_SECONDS * 1000}", timeout=START_SECONDS + 10)
    check(listed.get("ok") and listed["device"]["fingerprint"] == target_fp
          and listed["device"]["allowedPowerActions"] == ALL_BUT_WAKE,
          "the paired target is listed with its fingerprint and the mask it grants")
    macs = run.ask(controller, "wait-mac 10000", timeout=15)
    check(macs.get("ok") and MAC_TARGET in macs["macAddresses"], "the controller learned the target's MAC address")

    manager, session = LOGIN_PATH, f"{LOGIN_PATH}/session/{SESSION}"
    # (action, result, reason) of every request that passed the target's checks, and of those the
    # controller sent through its peer client (the raw "wire" requests leave no history there).
    incoming_expected, outgoing_expected = [], []

    def pause():
        time.sleep(1.05)  # one accepted action per second and device

    reply = run.ask(controller, "wire lock")
    check(reply["status"] == 200 and reply["body"] == {"performed": True}, "lock: 200 {\"performed\": true}")
    incoming_expected.append(("lock", "performed", None))
    lock_ms = []
    for i in range(5):
        pause()
        reply = run.ask(controller, "power lock")
        check(reply["ok"], f"lock {i + 1} performed through the peer client")
        lock_ms.append(reply["ms"])
        incoming_expected.append(("lock", "performed", None))
        outgoing_expected.append(("lock", "performed", None))
    check(len(run.calls(session, "Lock")) == 6, "the session was locked six times")

    pause()
    reply = run.ask(controller, "power keep-awake 60")
    check(reply["ok"], "keep-awake for 60 s performed")
    incoming_expected.append(("keepAwake", "performed", None))
    outgoing_expected.append(("keepAwake", "performed", None))
    reply = run.ask(controller, "keep-awake-status")
    now_ms = int(time.time() * 1000)
    until = reply.get("until")
    check(reply["reachable"] and reply.get("active") is True and isinstance(until, int)
          and now_ms + 50_000 < until <= now_ms + 61_000, "keep-awake status: active, ending in about 60 s")
    pause()
    reply = run.ask(controller, "power keep-awake-stop")
    check(reply["ok"] and reply["answer"] is True, "keep-awake stopped (a period was running)")
    incoming_expected.append(("keepAwakeStop", "performed", None))
    outgoing_expected.append(("keepAwakeStop", "performed", None))
    reply = run.ask(controller, "keep-awake-status")
    check(reply["reachable"] and reply.get("active") is False and reply.get("until") is None,
          "keep-awake status: idle")

    reply = run.ask(controller, "display-status")
    check(reply["reachable"] and reply["displayOn"] is None, "display status: unknown on a machine without a display")
    for wire, action, label in (("display-off", "displayOff", "Display off"), ("display-on", "displayOn", "Display on")):
        pause()
        reply = run.ask(controller, f"power {wire}")
        # Without a display there is nothing to switch: a failure, never a success.
        check(not reply["ok"] and reply["error"] == f"[500] {label} failed",
              f"{wire}: the target answers 500 \"{label} failed\"")
        incoming_expected.append((action, "failed", "server-error"))
        outgoing_expected.append((action, "failed", "server-error"))

    pause()
    sent_ms = int(time.time() * 1000)
    reply = run.ask(controller, "wire sleep")
    check(reply["status"] == 200 and reply["body"] == {"accepted": True}, "sleep: 200 {\"accepted\": true}")
    incoming_expected.append(("sleep", "performed", None))
    dropped = run.ask(controller, f"wait-dropped 5000 {sent_ms}", timeout=10)
    check(dropped.get("ok"), "the target left the controller's nearby list after its exit announcement")
    deadline = time.monotonic() + 5
    while not run.calls(manager, "Suspend") and time.monotonic() < deadline:
        time.sleep(0.05)
    check(run.calls(manager, "Suspend") == [(False,)], "the login manager got Suspend(false)")

    for wire, path, method, args, name in (("restart", manager, "Reboot", [(False,)], "restart"),
                                           ("shutdown", manager, "PowerOff", [(False,)], "shutdown"),
                                           ("logout", session, "Terminate", [()], "logout")):
        pause()
        reply = run.ask(controller, f"power {wire}")
        check(reply["ok"], f"{wire} accepted")
        incoming_expected.append((name, "performed", None))
        outgoing_expected.append((name, "performed", None))
        deadline = time.monotonic() + 5
        while not run.calls(path, method) and time.monotonic() < deadline:
            time.sleep(0.05)
        check(run.calls(path, method) == args, f"the login manager got {method}{args[0]}")

    locks_before = len(run.calls(session, "Lock"))
    reply = run.ask(controller, "stranger lock")
    check(reply["status"] == 401 and reply["body"] == {"message": "Unpaired devices"},
          "an unpaired identity is refused: 401 \"Unpaired devices\"")
    time.sleep(0.3)
    check(len(run.calls(session, "Lock")) == locks_before, "the refused request locked nothing")

    check(run.stop(target) == 0, "the target ends cleanly on SIGTERM")
    history = [json.loads(e) for e in run.read_prefs("target").get("history", {}).get("value", [])]
    incoming = [e for e in history if e["direction"] == "incoming"]
    got = [(e["action"], e["result"], e.get("reason")) for e in incoming]
    log("target history:", got)
    check(sorted(map(str, got)) == sorted(map(str, incoming_expected)),
          "the target's history holds one incoming entry per accepted action, with its result and reason")
    check(all(e.get("fingerprint") == controller_fp and e.get("ip") == IP_CONTROLLER for e in incoming),
          "every incoming entry names the controller")
    check([e.get("seconds") for e in incoming if e["action"] == "keepAwake"] == [60],
          "the incoming keep-awake entry keeps its 60 s")

    reply = run.ask(controller, "wake")
    check(reply.get("ok"), "the controller sent Wake-on-LAN")
    ports = set()
    deadline = time.monotonic() + 5
    while ports != {7, 9} and time.monotonic() < deadline:
        line = wol_lines.wait(lambda l: l.startswith("packet "), max(0.1, deadline - time.monotonic()))
        _, port, sender, size, verdict = line.split()
        check(size == "102" and verdict == "match" and sender == IP_CONTROLLER,
              f"a magic packet for {MAC_TARGET} from the controller on port {port}")
        ports.add(int(port))
    check(ports == {7, 9}, "magic packets on ports 9 and 7")
    outgoing_expected.append(("wake", "performed", None))
    outgoing = [e for e in run.ask(controller, "history")["entries"] if e["direction"] == "outgoing"]
    got = [(e["action"], e["result"], e.get("reason")) for e in outgoing]
    check(sorted(map(str, got)) == sorted(map(str, outgoing_expected)),
          "the controller's history holds the matching outgoing entries")
    check(all(e.get("fingerprint") == target_fp and e.get("ip") == IP_TARGET for e in outgoing),
          "every outgoing entry names the target")
    run.ask(controller, "quit")
    check(run.finish(controller) == 0, "the controller ends cleanly")

    log(f"figures: target start to listed {discovery_ms} ms; lock send to reply median "
        f"{statistics.median(lock_ms)} ms of {lock_ms}")


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    return drive("end-to-end run", ["ip", "dbus-daemon"], ["dbus", "dbusmock"],
                 lambda: Run(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])), scenario)


if __name__ == "__main__":
    sys.exit(main())
