#!/usr/bin/python3
"""One power action after another from a controller to the real program, across two network
namespaces joined by a veth pair, with a private system bus and a mock login manager.

Usage: run_e2e.py VELVANE CONTROLLER. Exits 77 (skipped) when namespaces cannot be made.
E2E_WRAP (for instance "valgrind -q") runs the controller under a tool."""

import json
import os
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import uuid

SKIP = 77
TAG = f"vve2e{os.getpid() % 100000}"
NS_TARGET = f"{TAG}t"
NS_CONTROLLER = f"{TAG}c"
VETH_TARGET = f"{TAG}t0"
VETH_CONTROLLER = f"{TAG}c0"
IP_TARGET = "198.18.77.1"
IP_CONTROLLER = "198.18.77.2"
MAC_TARGET = "02:56:56:00:77:01"
MAC_CONTROLLER = "02:56:56:00:77:02"
PORT = 41285
SESSION = "e2e"
LOGIN = "org.freedesktop.login1"
LOGIN_PATH = "/org/freedesktop/login1"
MOCK = "org.freedesktop.DBus.Mock"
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


class Failure(Exception):
    pass


class NoNamespaces(Exception):
    pass


def log(*parts):
    print("[e2e]", *parts, flush=True)


def check(condition, what):
    if not condition:
        raise Failure(what)
    log("ok:", what)


def sh(*argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class Lines:
    """Reads a child's standard output line by line without blocking the driver."""

    def __init__(self, process, name, transcript=None):
        self.process = process
        self.name = name
        self.buffer = b""
        self.lines = []
        self.transcript = transcript
        os.set_blocking(process.stdout.fileno(), False)

    def pump(self, timeout):
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        if not ready:
            return
        chunk = self.process.stdout.read()
        if not chunk:
            return
        self.buffer += chunk
        while b"\n" in self.buffer:
            line, self.buffer = self.buffer.split(b"\n", 1)
            self.lines.append(line.decode("utf-8", "replace"))
            if self.transcript:
                self.transcript.write(self.lines[-1] + "\n")
                self.transcript.flush()

    def wait(self, predicate, timeout):
        deadline = time.monotonic() + timeout
        seen = 0
        while True:
            while seen < len(self.lines):
                line = self.lines[seen]
                seen += 1
                if predicate(line):
                    del self.lines[:seen]
                    return line
            if time.monotonic() > deadline:
                raise Failure(f"{self.name}: nothing awaited within {timeout} s")
            if self.process.poll() is not None and not select.select([self.process.stdout], [], [], 0)[0]:
                raise Failure(f"{self.name} ended with {self.process.returncode}")
            self.pump(0.05)


class Run:
    def __init__(self, velvane, controller):
        self.velvane = velvane
        self.controller_program = controller
        self.work = tempfile.mkdtemp(prefix="vv-e2e-")
        os.chmod(self.work, 0o700)
        self.processes = []  # every child, stopped by its own pid
        self.namespaces = []
        self.bus_address = None
        self.bus = None
        self.transcript = open(os.path.join(self.work, "controller.log"), "a")

    # ---- set-up and tear-down ----

    def start(self, argv, env=None, name="child", stdin=False, output=None):
        process = subprocess.Popen(argv, env=env, stdout=output or subprocess.PIPE, stderr=output,
                                   stdin=subprocess.PIPE if stdin else subprocess.DEVNULL)
        process.e2e_name = name
        self.processes.append(process)
        return process

    def stop(self, process, sig=signal.SIGTERM, timeout=10):
        if process.poll() is None:
            os.kill(process.pid, sig)
            try:
                process.wait(timeout)
            except subprocess.TimeoutExpired:
                os.kill(process.pid, signal.SIGKILL)
                process.wait(5)
        if process in self.processes:
            self.processes.remove(process)
        return process.returncode

    def show_logs(self):
        for name in ("target.log", "controller.log"):
            path = os.path.join(self.work, name)
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    lines = f.readlines()
                print(f"---- last lines of {name} ----")
                sys.stdout.writelines(lines[-60:])

    def finish(self, process, timeout=10):
        """Waits for a child that was asked to end on its own."""
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"{process.e2e_name} did not end")
        self.processes.remove(process)
        return process.returncode

    def cleanup(self):
        for process in list(reversed(self.processes)):
            try:
                self.stop(process, timeout=5)
            except Exception as error:  # keep tearing down
                log("could not stop", process.e2e_name, error)
        for ns in self.namespaces:
            subprocess.run(["ip", "netns", "delete", ns], stderr=subprocess.DEVNULL)
        shutil.rmtree(self.work, ignore_errors=True)

    def make_network(self):
        for ns in (NS_TARGET, NS_CONTROLLER):
            try:
                sh("ip", "netns", "add", ns)
            except subprocess.CalledProcessError as error:
                raise NoNamespaces(error.stderr.decode(errors="replace").strip())
            self.namespaces.append(ns)
            sh("ip", "-n", ns, "link", "set", "lo", "up")
        sh("ip", "link", "add", VETH_TARGET, "netns", NS_TARGET, "type", "veth",
           "peer", "name", VETH_CONTROLLER, "netns", NS_CONTROLLER)
        for ns, dev, ip, mac in ((NS_TARGET, VETH_TARGET, IP_TARGET, MAC_TARGET),
                                 (NS_CONTROLLER, VETH_CONTROLLER, IP_CONTROLLER, MAC_CONTROLLER)):
            sh("ip", "-n", ns, "link", "set", dev, "address", mac)
            sh("ip", "-n", ns, "addr", "add", ip + "/24", "dev", dev)
            sh("ip", "-n", ns, "link", "set", dev, "up")

    def make_bus(self):
        import dbus
        config = os.path.join(self.work, "bus.conf")
        with open(config, "w") as f:
            f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:dir={self.work}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/><allow receive_sender="*"/>
  </policy>
</busconfig>
""")
        daemon = self.start(["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1"],
                            name="dbus-daemon")
        self.bus_address = Lines(daemon, "dbus-daemon").wait(lambda line: line.startswith("unix:"), 10).strip()
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.bus_address)
        self.start(["/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"], env=env,
                   name="dbusmock")
        self.bus = dbus.bus.BusConnection(self.bus_address)
        deadline = time.monotonic() + 15
        while not self.bus.name_has_owner(LOGIN):
            if time.monotonic() > deadline:
                raise Failure("the mock login manager did not start")
            time.sleep(0.05)
        manager = self.bus.get_object(LOGIN, LOGIN_PATH)
        manager.AddSession(SESSION, "seat0", dbus.UInt32(os.getuid()), "e2e", True, dbus_interface=MOCK)

    def calls(self, path, method):
        obj = self.bus.get_object(LOGIN, path)
        return [tuple(args) for _, args in obj.GetMethodCalls(method, dbus_interface=MOCK)]

    # ---- the two instances ----

    def home(self, who):
        return os.path.join(self.work, who)

    def prefs_path(self, who):
        return os.path.join(self.home(who), "config", "Velvane", "Velvane", "preferences.json")

    def env(self, who):
        home = self.home(who)
        runtime = os.path.join(home, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_ID")}
        env.update(XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_RUNTIME_DIR=runtime, HOME=home,
                   QT_QPA_PLATFORM="offscreen", AVAHI_COMPAT_NOWARN="1")
        if who == "target":
            env.update(DBUS_SYSTEM_BUS_ADDRESS=self.bus_address, XDG_SESSION_ID=SESSION)
        return env

    def start_target(self):
        output = open(os.path.join(self.work, "target.log"), "a")
        process = self.start(["ip", "netns", "exec", NS_TARGET, self.velvane, "-startup"], env=self.env("target"),
                             name="Velvane", output=output)
        output.close()
        return process

    def start_controller(self):
        process = self.start(["ip", "netns", "exec", NS_CONTROLLER] + os.environ.get("E2E_WRAP", "").split() + [self.controller_program],
                             env=self.env("controller"), name="controller", stdin=True)
        process.e2e_lines = Lines(process, "controller", self.transcript)
        ready = self.answer(process, 30)
        check(ready.get("ok") and ready.get("port") == PORT, f"controller serves on {PORT}")
        return process

    def answer(self, process, timeout):
        line = process.e2e_lines.wait(lambda l: l.startswith("E2E "), timeout)
        return json.loads(line[4:])

    def ask(self, process, command, timeout=40):
        process.stdin.write((command + "\n").encode())
        process.stdin.flush()
        reply = self.answer(process, timeout)
        log(command, "->", json.dumps(reply)[:400])
        return reply

    def read_prefs(self, who):
        with open(self.prefs_path(who)) as f:
            return json.load(f)["values"]

    def write_prefs(self, who, values):
        path = self.prefs_path(who)
        doc = {"format": 1, "values": values}
        temp = path + ".e2e"
        fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            json.dump(doc, f)
        os.replace(temp, path)

    def wait_for_identity(self, who, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                fp = self.read_prefs(who).get("fingerprint", {}).get("value")
                if fp:
                    return fp
            except (OSError, ValueError):
                pass
            time.sleep(0.05)
        raise Failure(f"{who} stored no identity")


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
    wol = run.start(["ip", "netns", "exec", NS_TARGET, "/usr/bin/python3", "-c", WOL_LISTENER, MAC_TARGET],
                    name="wake listener")
    wol_lines = Lines(wol, "wake listener")
    wol_lines.wait(lambda l: l == "listening", 10)

    # First start of both: each makes its identity. Nothing knows the other's address, DNS-SD and
    # range scans are off, so the controller can only learn of the target by multicast.
    controller = run.start_controller()
    started = time.time()
    target = run.start_target()
    found = run.ask(controller, "wait-any 10000", timeout=15)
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
    listed = run.ask(controller, "wait-listed 10000", timeout=15)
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
    reply = run.ask(controller, "wire sleep")
    check(reply["status"] == 200 and reply["body"] == {"accepted": True}, "sleep: 200 {\"accepted\": true}")
    incoming_expected.append(("sleep", "performed", None))
    dropped = run.ask(controller, "wait-dropped 5000", timeout=10)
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
    if os.geteuid() != 0:
        print("SKIP: the end-to-end run needs root to create its network namespaces")
        return SKIP
    for tool in ("ip", "dbus-daemon"):
        if not shutil.which(tool):
            print(f"SKIP: {tool} is not installed")
            return SKIP
    try:
        import dbus  # noqa: F401
        import dbusmock  # noqa: F401
    except ImportError:
        print("SKIP: python3-dbusmock is not installed")
        return SKIP
    run = Run(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
    # A stop from outside (ctest, ^C) still tears everything down.
    def interrupted(signum, _frame):
        raise Failure(f"stopped by signal {signum}")
    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGINT, interrupted)
    began = time.monotonic()
    try:
        scenario(run)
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
