#!/usr/bin/python3
"""What the end-to-end runs share: the namespaces joined by a veth pair, the private system bus with
a mock login manager, the children (stopped by their own pid), their line protocol, an X server
with its session and accessibility buses, the accessibility tree, and the run's frame: skip without
root or tools, tear everything down on any end, keep the logs of a failed run."""

import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
# E2E_NS_TAG: a prefix of the caller's own for the namespaces and links (at most 12 characters).
TAG = os.environ.get("E2E_NS_TAG") or f"vve2e{os.getpid() % 100000}"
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

    def start(self, argv, env=None, name="child", stdin=False, output=None, errors=None):
        """A child; `output` takes its standard output and errors, else they are read as lines and
        the errors go to `errors` (else to ours)."""
        process = subprocess.Popen(argv, env=env, stdout=output or subprocess.PIPE, stderr=output or errors,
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
        """After a failure: the last lines of each log, and every log kept in a folder that outlives
        the run (under E2E_LOGS, else the temporary folder)."""
        keep = os.environ.get("E2E_LOGS") or None
        if keep:
            os.makedirs(keep, exist_ok=True)
        kept = tempfile.mkdtemp(prefix="vv-e2e-failed-", dir=keep)
        for name in sorted(os.listdir(self.work)):
            path = os.path.join(self.work, name)
            if not name.endswith((".log", ".png", ".tree")) or not os.path.isfile(path):
                continue
            shutil.copy(path, kept)
            if not name.endswith(".log"):
                continue
            with open(path, errors="replace") as f:
                lines = f.readlines()
            print(f"---- last lines of {name} ----")
            sys.stdout.writelines(lines[-60:])
        log("the logs of this run are kept in", kept)

    def log_file(self, name):
        """A log of this run that a failure keeps; the caller closes it once handed to a child."""
        return open(os.path.join(self.work, name), "a")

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

    def start_controller(self, namespace=NS_CONTROLLER, who="controller"):
        """The headless controller as `who` (its own configuration) in that namespace, once it serves."""
        process = self.start(["ip", "netns", "exec", namespace] + os.environ.get("E2E_WRAP", "").split() + [self.controller_program],
                             env=self.env(who), name=who, stdin=True)
        process.e2e_lines = Lines(process, who, self.transcript)
        ready = self.answer(process, 30)
        check(ready.get("ok") and ready.get("port") == PORT, f"{who} serves on {PORT}")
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
        os.makedirs(os.path.dirname(path), exist_ok=True)
        doc = {"format": 1, "values": values}
        temp = path + ".e2e"
        fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            json.dump(doc, f)
        os.replace(temp, path)

    def stored(self, who, key, default=None):
        """A stored value of that side; default while its store is not (yet) readable."""
        try:
            return self.read_prefs(who).get(key, {}).get("value", default)
        except (OSError, ValueError):
            return default

    def wait_for_identity(self, who, timeout=30):
        return eventually(f"{who}'s stored identity", lambda: self.stored(who, "fingerprint"), timeout, 0.05)

    def favorites(self, who):
        return [json.loads(entry) for entry in self.stored(who, "devices", [])]


def eventually(what, probe, timeout=15, every=0.2):
    """The first true value of probe(), asked every `every` seconds; a failure after `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"{what}: not within {timeout} s")
        time.sleep(every)


def settled(what, probe, timeout=30):
    """The node probe() finds once it has stopped moving (the same extents at two looks 0.3 s
    apart), so that a click lands on it and not where a sliding page had it a moment ago; on a
    loaded machine an animation can take longer than its nominal time."""
    import pyatspi
    last = [None]

    def look():
        node = probe()
        try:
            box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS) if node is not None else None
        except Exception:  # a node that went away meanwhile
            box = None
        here = None if box is None else (box.x, box.y, box.width, box.height)
        still = here is not None and here == last[0]
        last[0] = here
        return node if still else None

    return eventually(what, look, timeout, every=0.3)


class Desktop:
    """An X server with a session bus and an accessibility bus of its own, its children started by
    `run` with `prefix` (for instance "ip netns exec NS") before each command line."""

    def __init__(self, run, who, prefix=()):
        self.run = run
        self.who = who
        self.prefix = list(prefix)
        self.home = run.home(who)
        self.runtime = os.path.join(self.home, "runtime")
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        self.display = None
        self.env = None

    def start(self, **extra_env):
        # The server takes a free display number itself and names it once it accepts clients:
        # no race with other servers on this machine, nor with its own start.
        errors = self.run.log_file(f"xvfb-{self.who}.log")
        xvfb = self.run.start(self.prefix + ["Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24",
                                             "-nolisten", "tcp"], name=f"Xvfb {self.who}", errors=errors)
        errors.close()
        number = Lines(xvfb, f"the X server of the {self.who}").wait(lambda line: line.strip().isdigit(), 15)
        display = self.display = ":" + number.strip()
        bus = self.run.start(self.prefix + ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                             name=f"session bus {self.who}")
        session = Lines(bus, f"session bus {self.who}").wait(lambda line: line.startswith("unix:"), 10).strip()
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SYSTEM_BUS_ADDRESS", "XDG_SESSION_ID")}
        self.env.update(DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=session, HOME=self.home,
                        XDG_CONFIG_HOME=os.path.join(self.home, "config"), XDG_RUNTIME_DIR=self.runtime,
                        QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", LANG="C.UTF-8",
                        LANGUAGE="en", LC_ALL="C.UTF-8", AVAHI_COMPAT_NOWARN="1", **extra_env)
        self.run.start(self.prefix + ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=self.env,
                       name=f"accessibility bus {self.who}", output=subprocess.DEVNULL)
        self.wait_for_accessibility()

    def wait_for_accessibility(self, timeout=60):
        """Returns once the accessibility bus has its address on the session bus and its registry
        answers. A driver that asks before then can be left talking to no registry for the rest of
        its run; on a loaded machine the registry, started on first use, can take seconds."""
        deadline = time.monotonic() + timeout
        address = None
        while time.monotonic() < deadline:
            if address is None:
                # Asked only once the launcher started above owns the name: a call to the name before
                # then would have the session bus start a second launcher, without the display.
                owned = subprocess.run(self.prefix + ["dbus-send", "--session", "--print-reply=literal",
                                                      "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"],
                                       env=self.env, capture_output=True, text=True, timeout=30)
                if owned.returncode == 0 and "true" in owned.stdout:
                    got = subprocess.run(self.prefix + ["dbus-send", "--session", "--print-reply=literal",
                                                        "--dest=org.a11y.Bus", "/org/a11y/bus",
                                                        "org.a11y.Bus.GetAddress"],
                                         env=self.env, capture_output=True, text=True, timeout=30)
                    if got.returncode == 0 and got.stdout.strip():
                        address = got.stdout.strip()
            if address is not None:
                asked = subprocess.run(self.prefix + ["dbus-send", f"--bus={address}", "--print-reply",
                                                      "--reply-timeout=30000", "--dest=org.a11y.atspi.Registry",
                                                      "/org/a11y/atspi/accessible/root",
                                                      "org.freedesktop.DBus.Properties.Get",
                                                      "string:org.a11y.atspi.Accessible", "string:ChildCount"],
                                       env=self.env, capture_output=True, text=True, timeout=40)
                if asked.returncode == 0:
                    return
            time.sleep(0.2)
        raise Failure(f"the accessibility bus of the {self.who}: no registry within {timeout} s")


# ---- the accessibility tree, read on the session bus of the environment (DISPLAY and
# DBUS_SESSION_BUS_ADDRESS of one desktop) ----

def application(names):
    """The accessible application with one of those names, or None."""
    import pyatspi
    desk = pyatspi.Registry.getDesktop(0)
    for i in range(desk.childCount):
        child = desk.getChildAtIndex(i)
        if child is not None and child.name in names:
            return child
    return None


def showing(names):
    """(role, name, node) of every showing node of the application."""
    import pyatspi
    app = application(names)
    found, stack = [], [app] if app is not None else []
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


def matches(name, wanted, match="exact"):
    if match == "prefix":
        return name.startswith(wanted)
    if match == "contains":
        return wanted in name
    return name == wanted


def find(names, role, name, match="exact"):
    """The showing node of that role ("text|entry": either, "*": any) and name (equal, or with
    match "prefix" or "contains"), or None."""
    roles = role.split("|")
    return next((node for r, n, node in showing(names)
                 if (role == "*" or r in roles) and matches(n, name, match)), None)


def tree(names):
    """One line per showing node: role, name, description, the checked and selected states and
    the extents; what a failed step keeps to show what the window held."""
    import pyatspi
    lines = []
    for role, name, node in showing(names):
        try:
            state = node.getState()
            marks = [m for m, s in (("checked", pyatspi.STATE_CHECKED), ("selected", pyatspi.STATE_SELECTED),
                                    ("focused", pyatspi.STATE_FOCUSED)) if state.contains(s)]
            box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            lines.append(f"{role} {name!r} desc={node.description!r} {' '.join(marks)} "
                         f"@{box.x},{box.y} {box.width}x{box.height}")
        except Exception:  # a node that went away meanwhile
            continue
    return lines


def state_of(node, what):
    """Whether the node holds that state ("checked", "selected")."""
    import pyatspi
    return node.getState().contains({"checked": pyatspi.STATE_CHECKED, "selected": pyatspi.STATE_SELECTED}[what])


def point_at(node, *then, across=0.5):
    """Moves the pointer to the node's centre, or `across` its width from its left edge (and
    clicks, with then = ("click", "1")), as a user would: the toolkit's accessible press action
    does not click a button."""
    import pyatspi
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    x = box.x + min(box.width - 1, max(0, int(box.width * across)))
    subprocess.run(["xdotool", "mousemove", str(x), str(box.y + box.height // 2), *then], check=True)


def click(node, across=0.5):
    point_at(node, "click", "1", across=across)


# ---- the frame of a run ----

def missing(tools, modules):
    """The tools and Debian Python modules that are not installed."""
    gone = [t for t in tools if not shutil.which(t)]
    gone += [m for m in modules
             if subprocess.run(["/usr/bin/python3", "-c", f"import {m}"], capture_output=True).returncode != 0]
    return gone


def drive(what, tools, modules, make_run, scenario):
    """Runs scenario(run) on a Run from make_run(), once root and every tool and module are there
    (else 77, skipped); a stop from outside (ctest, ^C) still tears everything down, and a failed
    run shows and keeps its logs. Returns the exit code."""
    if os.geteuid() != 0:
        print(f"SKIP: the {what} needs root to create its network namespaces")
        return SKIP
    gone = missing(tools, modules)
    if gone:
        print("SKIP: missing", ", ".join(gone))
        return SKIP
    run = make_run()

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
