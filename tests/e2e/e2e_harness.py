#!/usr/bin/python3
"""What the end-to-end runs share: the namespaces joined by a veth pair, the private system bus with
a mock login manager, the children (stopped by their own pid), their line protocol, an X server
with its session and accessibility buses, the accessibility tree, and the run's frame: skip without
root or tools, tear everything down on any end, keep the logs of a failed run."""

import json
import os
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
# Names of the run's namespaces and links; E2E_NETNS_PREFIX (at most 6 characters) sets their start.
TAG = f"{os.environ.get('E2E_NETNS_PREFIX', 'vve2e')[:6]}{os.getpid() % 100000}"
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
# How long a program may take from its launch to its first window or answer: on a machine whose
# cores are all taken, a sanitized build takes minutes, not seconds.
START_SECONDS = 240
# What a desktop of a run never takes from the caller's environment: the caller's session, its
# buses, display and folders.
FOREIGN = ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS",
           "DBUS_STARTER_ADDRESS", "DBUS_STARTER_BUS_TYPE", "AT_SPI_BUS_ADDRESS", "XDG_SESSION_ID",
           "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
           "XAUTHORITY", "SESSION_MANAGER", "DESKTOP_AUTOSTART_ID", "GNOME_DESKTOP_SESSION_ID")



class Failure(Exception):
    pass


class NoNamespaces(Exception):
    pass


# The run's own log (run.log in its folder, kept with the others): what the driver printed, with the
# time, the pid of each program started and the step it was at, to match a core dump to its step.
_run_log = [None]


def log(*parts):
    print("[e2e]", *parts, flush=True)
    note(*parts)


def note(*parts):
    """A line in the run's log alone."""
    if _run_log[0] is not None:
        _run_log[0].write(time.strftime("%H:%M:%S ") + " ".join(str(p) for p in parts) + "\n")
        _run_log[0].flush()


def with_cores(env):
    """The environment of a program of the run that dumps its core on a crash: the address
    sanitizer, which catches the fault itself and would end the process with a report alone,
    aborts after it (a core, a stack of the moment) and no longer turns core dumps off."""
    env = dict(os.environ if env is None else env)
    options = [o for o in env.get("ASAN_OPTIONS", "").split(":")
               if o and o.split("=")[0] not in ("abort_on_error", "disable_coredump")]
    env["ASAN_OPTIONS"] = ":".join(options + ["abort_on_error=1", "disable_coredump=0"])
    return env


def allow_cores():
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))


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


class Adopted:
    """A process of the run that another of its processes started: stopped like the others by its
    pid, and only while that pid is still the process it was (a pid can be reused)."""

    def __init__(self, pid, name):
        self.pid = pid
        self.e2e_name = name
        self.returncode = None
        self.started = self._started()

    def _started(self):
        try:
            with open(f"/proc/{self.pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            return None
        return None if fields[0] in "ZX" else fields[19]  # gone, or its start time

    def poll(self):
        if self.returncode is None and (self.started is None or self._started() != self.started):
            self.returncode = 0
        return self.returncode

    def wait(self, timeout=None):
        deadline = time.monotonic() + (timeout if timeout is not None else 1e9)
        while self.poll() is None:
            if time.monotonic() > deadline:
                raise subprocess.TimeoutExpired(self.e2e_name, timeout)
            time.sleep(0.05)
        return self.returncode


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
        self.kept = None  # the folder that outlives the run, once made
        self.launches = 0
        self.started = []  # the programs under test started, ended or not
        _run_log[0] = open(os.path.join(self.work, "run.log"), "a")
        with open("/proc/sys/kernel/core_pattern") as f:
            pattern = f.read().strip()
        # A relative pattern writes into the crashed program's working folder, its own under cores/;
        # an absolute one or a pipe ("|...") puts the core where the system says.
        log("core dumps of the programs: core_pattern", repr(pattern),
            "(in cores/ of the run)" if not pattern.startswith(("/", "|")) else "(not in the run's folder)")

    # ---- set-up and tear-down ----

    def start(self, argv, env=None, name="child", stdin=False, output=None, errors=None, core=False):
        """A child; `output` takes its standard output and errors, else they are read as lines and
        the errors go to `errors` (else to ours). With `core` (a program under test), it dumps its
        core on a crash into a folder of its own under cores/, named after it and its pid."""
        cwd = None
        if core:
            self.launches += 1
            cwd = os.path.join(self.work, "cores", f"{self.launches:02d}-{name.replace(' ', '-')}")
            os.makedirs(cwd)
            env = with_cores(env)
        process = subprocess.Popen(argv, env=env, stdout=output or subprocess.PIPE, stderr=output or errors,
                                   stdin=subprocess.PIPE if stdin else subprocess.DEVNULL, cwd=cwd,
                                   preexec_fn=allow_cores if core else None)
        process.e2e_name = name
        if core:
            # "ip netns exec" execs the program in its own place: the pid is the program's.
            process.e2e_folder = f"{cwd}-{process.pid}"
            os.rename(cwd, process.e2e_folder)
            process.e2e_argv = argv
            self.started.append(process)
            log(f"started {name}: pid {process.pid}, core dumps in cores/{os.path.basename(process.e2e_folder)}")
        self.processes.append(process)
        return process

    def step(self, name):
        """The step the driver enters, with the programs under test still running."""
        running = [f"{p.e2e_name} {p.pid}" for p in self.processes if hasattr(p, "e2e_folder") and p.poll() is None]
        log("step:", name, f"(running: {', '.join(running) or 'none'})")

    def stop(self, process, sig=signal.SIGTERM, timeout=10):
        if process.poll() is None:
            os.kill(process.pid, sig)
            try:
                process.wait(timeout)
            except subprocess.TimeoutExpired:
                if process.poll() is None:
                    os.kill(process.pid, signal.SIGKILL)
                process.wait(5)
        if process in self.processes:
            self.processes.remove(process)
        return process.returncode

    def keep(self):
        """Every log of the run, copied (again: they grow until the end) into a folder that outlives
        the run (under E2E_LOGS, else the temporary folder)."""
        if self.kept is None:
            keep = os.environ.get("E2E_LOGS") or None
            if keep:
                os.makedirs(keep, exist_ok=True)
            self.kept = tempfile.mkdtemp(prefix="vv-e2e-failed-", dir=keep)
        for name in sorted(os.listdir(self.work)):
            path = os.path.join(self.work, name)
            if name.endswith((".log", ".png", ".tree")) and os.path.isfile(path):
                shutil.copy(path, self.kept)
        return self.kept

    def show_logs(self):
        """After a failure: the last lines of each log, and every log kept."""
        kept = self.keep()
        for name in sorted(os.listdir(kept)):
            if not name.endswith(".log"):
                continue
            with open(os.path.join(kept, name), errors="replace") as f:
                lines = f.readlines()
            print(f"---- last lines of {name} ----")
            sys.stdout.writelines(lines[-60:])
        log("the logs of this run are kept in", kept)

    def keep_cores(self):
        """The core dumps the programs left, each moved with its stack (gdb) into the kept folder;
        their names there."""
        found = []
        root = os.path.join(self.work, "cores")
        for folder in sorted(os.listdir(root) if os.path.isdir(root) else []):
            path = os.path.join(root, folder)
            for name in sorted(os.listdir(path)):
                if not name.startswith("core") or not os.path.isfile(os.path.join(path, name)):
                    continue
                kept = os.path.join(self.keep(), f"{folder}-{name}")
                shutil.move(os.path.join(path, name), kept)
                program = next((a for a in self.program_argv(folder) if os.path.basename(a) != "ip"
                                and os.path.isabs(a)), self.velvane)
                # The thread that crashed first, then every thread.
                gdb = ["gdb", "-batch", "-nx", "-ex", "bt", "-ex", "thread apply all bt", program, kept]
                try:
                    stack = subprocess.run(gdb, capture_output=True, text=True, timeout=300).stdout
                except (OSError, subprocess.TimeoutExpired) as error:
                    stack = f"no stack: {error}\n"
                with open(kept + ".bt.log", "w") as f:
                    f.write(f"{program} {kept}\n{stack}")
                found.append(os.path.basename(kept))
                log("a core dump:", kept, "with its stack in", kept + ".bt.log")
        return found

    def program_argv(self, folder):
        return next((p.e2e_argv for p in self.started if os.path.basename(p.e2e_folder) == folder), [])

    def log_size(self, name):
        """Where a log of this run ends now: a later wait_for_log looks only past it."""
        try:
            return os.path.getsize(os.path.join(self.work, name))
        except OSError:
            return 0

    def wait_for_log(self, name, text, offset, timeout=START_SECONDS):
        """The first line holding `text` that the log gained after `offset` (from log_size)."""
        def look():
            try:
                with open(os.path.join(self.work, name), "rb") as f:
                    f.seek(offset)
                    lines = f.read().decode("utf-8", "replace").splitlines()
            except OSError:
                return None
            return next((line for line in lines if text in line), None)
        return eventually(f'"{text}" in {name}', look, timeout, 0.1)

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
        """Stops every child and removes the run's folder; returns the core dumps kept from it."""
        for process in list(reversed(self.processes)):
            try:
                self.stop(process, timeout=5)
            except Exception as error:  # keep tearing down
                log("could not stop", process.e2e_name, error)
        for ns in self.namespaces:
            subprocess.run(["ip", "netns", "delete", ns], stderr=subprocess.DEVNULL)
        cores = self.keep_cores()
        if cores:
            self.keep()  # with the log of the crash
        _run_log[0].close()
        _run_log[0] = None
        shutil.rmtree(self.work, ignore_errors=True)
        return cores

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
                             name="Velvane", output=output, core=True)
        output.close()
        return process

    def start_controller(self, namespace=NS_CONTROLLER, who="controller"):
        """The headless controller as `who` (its own configuration) in that namespace, once it serves."""
        process = self.start(["ip", "netns", "exec", namespace] + os.environ.get("E2E_WRAP", "").split() + [self.controller_program],
                             env=self.env(who), name=who, stdin=True, core=True)
        process.e2e_lines = Lines(process, who, self.transcript)
        ready = self.answer(process, START_SECONDS)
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

    def wait_for_identity(self, who, timeout=START_SECONDS):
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


DISPLAY_LOCKS = "/tmp/vv-e2e-displays"  # one lock per display number, machine-wide


def take_display():
    """A display number that no other run of these tests holds, with the open file whose lock
    holds it until this process ends. Taken from :100 up, above what servers that pick a free
    number themselves take."""
    import fcntl
    os.makedirs(DISPLAY_LOCKS, exist_ok=True)
    first = os.getpid() % 900
    for i in range(900):
        number = 100 + (first + i) % 900
        lock = open(os.path.join(DISPLAY_LOCKS, str(number)), "a")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            lock.close()
            continue
        return number, lock
    raise Failure("no display number left")


def current_slide(names, title, timeout=30):
    """The pager's current slide once it is the one of that title and has come to rest: its card
    centred in the window. The slides beside it report their texts as showing too, so a text alone
    says nothing of which slide is current."""
    import pyatspi

    def centred():
        found = showing(names)
        frame = next((node for role, _, node in found if role == "frame"), None)
        card = next((node for _, name, node in found if name == title), None)
        if frame is None or card is None:
            return None
        try:
            window = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            box = card.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        except Exception:  # gone meanwhile
            return None
        off = abs(box.x + box.width / 2 - (window.x + window.width / 2))
        return card if off < box.width / 4 else None
    return settled(f'slide "{title}" current', centred, timeout)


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
        # A display number of this run alone: a server picking a free one itself takes :0 in every
        # network namespace, and servers of one number share the machine's keymap file
        # (/var/lib/xkb/server-N.xkm), so that two starting at once can kill each other. The server
        # names the number once it accepts clients, and listens only on the abstract socket of its
        # namespace: no socket file in /tmp/.X11-unix lets a client of another run reach it.
        number, self.display_lock = take_display()
        errors = self.run.log_file(f"xvfb-{self.who}.log")
        xvfb = self.run.start(self.prefix + ["Xvfb", f":{number}", "-displayfd", "1", "-screen", "0", "1280x800x24",
                                             "-nolisten", "tcp", "-nolisten", "unix"],
                              name=f"Xvfb {self.who}", errors=errors)
        errors.close()
        # On a machine whose cores are all taken a start takes many times its quiet time.
        number = Lines(xvfb, f"the X server of the {self.who}").wait(lambda line: line.strip().isdigit(), 90)
        display = self.display = ":" + number.strip()
        # Everything of this desktop, the buses and what they start on demand included, runs in its
        # environment alone: nothing of the caller's session (its runtime folder, its buses, its
        # display, its home) reaches another run, nor another run's this one.
        self.env = {k: v for k, v in os.environ.items() if k not in FOREIGN}
        self.env.update(DISPLAY=display, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                        XDG_DATA_HOME=os.path.join(self.home, "data"), XDG_CACHE_HOME=os.path.join(self.home, "cache"),
                        XDG_RUNTIME_DIR=self.runtime, QT_QPA_PLATFORM="xcb", LANG="C.UTF-8", LANGUAGE="en",
                        LC_ALL="C.UTF-8", AVAHI_COMPAT_NOWARN="1")
        self.read_style_hints()
        errors = self.run.log_file(f"session-bus-{self.who}.log")
        bus = self.run.start(self.prefix + ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                             env=self.env, name=f"session bus {self.who}", errors=errors)
        errors.close()
        session = Lines(bus, f"session bus {self.who}").wait(lambda line: line.startswith("unix:"), 60).strip()
        self.env.update(DBUS_SESSION_BUS_ADDRESS=session, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", **extra_env)
        output = self.run.log_file(f"accessibility-bus-{self.who}.log")
        self.run.start(self.prefix + ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=self.env,
                       name=f"accessibility bus {self.who}", output=output)
        output.close()
        self.wait_for_accessibility()

    def read_style_hints(self):
        """The platform's double-click interval on this display (from E2E_HINTS, a program that prints
        its style hints), for the clicks of a driver in this desktop's environment."""
        program = os.environ.get("E2E_HINTS")
        if not program:
            return
        got = subprocess.run(self.prefix + [program, "--style-hints"], env=self.env, capture_output=True, text=True,
                             timeout=60)
        line = next((l for l in got.stdout.splitlines() if l.startswith("E2E ")), None)
        if got.returncode != 0 or line is None:
            raise Failure(f"no style hints from {program}: {got.returncode} {got.stderr[-500:]}")
        self.env["E2E_DOUBLE_CLICK_MS"] = str(json.loads(line[4:])["doubleClickMs"])

    def wait_for_accessibility(self, timeout=150):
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
                    self.adopt(address)
                    return
            time.sleep(0.2)
        raise Failure(f"the accessibility bus of the {self.who}: no registry within {timeout} s")

    def adopt(self, address):
        """The accessibility bus's daemon (the launcher's child) and its registry (the bus's service)
        join the run's children, to be stopped by their pid before the launcher."""
        for name, what in (("org.a11y.atspi.Registry", "registry"), ("org.freedesktop.DBus", "bus daemon")):
            got = subprocess.run(self.prefix + ["dbus-send", f"--bus={address}", "--print-reply=literal",
                                                "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus.GetConnectionUnixProcessID", f"string:{name}"],
                                 env=self.env, capture_output=True, text=True, timeout=30)
            words = got.stdout.split()
            if got.returncode == 0 and words and words[-1].isdigit():
                self.run.processes.append(Adopted(int(words[-1]), f"accessibility {what} {self.who}"))


# ---- the accessibility tree, read on the session bus of the environment (DISPLAY and
# DBUS_SESSION_BUS_ADDRESS of one desktop) ----

def application(names):
    """The accessible application with one of those names, or None."""
    import pyatspi
    desk = pyatspi.Registry.getDesktop(0)
    for i in range(desk.childCount):
        try:
            child = desk.getChildAtIndex(i)
            if child is not None and child.name in names:
                return child
        except Exception:  # one that ended meanwhile (a restarted program's former self)
            continue
    return None


def showing(names, among="showing"):
    """(role, name, node) of every showing node of the application (among "visible": also those
    scrolled out of the window; "all": also those hidden)."""
    import pyatspi
    wanted = {"visible": pyatspi.STATE_VISIBLE, "all": None}.get(among, pyatspi.STATE_SHOWING)
    app = application(names)
    found, stack = [], [app] if app is not None else []
    while stack:
        node = stack.pop()
        if node is None:
            continue
        try:
            if wanted is None or node.getState().contains(wanted):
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


def find(names, role, name, match="exact", among="showing"):
    """The showing node of that role ("text|entry": either, "*": any) and name (equal, or with
    match "prefix" or "contains"), or None."""
    roles = role.split("|")
    return next((node for r, n, node in showing(names, among)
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
            if not state.contains(pyatspi.STATE_ENABLED):
                marks.append("disabled")
            box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            lines.append(f"{role} {name!r} desc={node.description!r} {' '.join(marks)} "
                         f"@{box.x},{box.y} {box.width}x{box.height}")
        except Exception:  # a node that went away meanwhile
            continue
    return lines


# Roles a user operates; a control of these roles that shows and is enabled must be reachable by Tab.
INTERACTIVE = ("push button", "toggle button", "check box", "radio button", "combo box", "text", "entry",
               "password text", "list item", "page tab", "slider", "spin button", "menu item", "link")


def node_id(node):
    """What identifies a node over time: its object path on the application's connection (the same
    control keeps it while it moves, scrolls or is renamed)."""
    return node.path


def describe(node):
    """(id, role, name, in view) of a node, or None for one that went away meanwhile."""
    import pyatspi
    try:
        return node_id(node), node.getRoleName(), node.name or "", node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return None


def controls(names):
    """(id, role, name, in view) of every visible, enabled control of the application a user
    operates, those scrolled out of the window included."""
    import pyatspi
    found = []
    for role, name, node in showing(names, "visible"):
        if role not in INTERACTIVE:
            continue
        try:
            state = node.getState()
            if state.contains(pyatspi.STATE_ENABLED) or state.contains(pyatspi.STATE_SENSITIVE):
                found.append(describe(node))
        except Exception:  # a node that went away meanwhile
            continue
    return [c for c in found if c]


def focused(names, everywhere=False):
    """(id, role, name, in view) of the node that holds the keyboard focus (frames and fillers
    aside), looked for among the visible nodes first, then among all; or None."""
    import pyatspi
    app = application(names)
    stack = [app] if app is not None else []
    while stack:
        node = stack.pop()
        if node is None:
            continue
        try:
            state = node.getState()
            if not everywhere and not state.contains(pyatspi.STATE_VISIBLE) and node is not app:
                continue
            if state.contains(pyatspi.STATE_FOCUSED) and node.getRoleName() not in ("frame", "filler", "window"):
                # A container (a tab bar) says focused with the one of its children that has it.
                inner = [c for c in (node.getChildAtIndex(i) for i in range(node.childCount))
                         if c is not None and c.getState().contains(pyatspi.STATE_FOCUSED)]
                return describe(inner[0] if inner else node)
            stack.extend(node.getChildAtIndex(i) for i in range(node.childCount))
        except Exception:  # a node that went away meanwhile
            continue
    return None if everywhere else focused(names, True)


def key(names):
    """Presses the keys named, one after another ("Tab", "shift+Tab", "Escape Escape")."""
    if names.split():
        subprocess.run(["xdotool", "key", "--clearmodifiers", *names.split()], check=True)


def step_focus(names, name, timeout):
    """Presses the key and returns the focused node once focus moved off the one it was on (the
    same one again after `timeout`: a key that moves nothing)."""
    before = focused(names)
    key(name)
    deadline = time.monotonic() + timeout
    while True:
        now = focused(names)
        if now is not None and (before is None or now[0] != before[0]):
            return now
        if time.monotonic() > deadline:
            return now
        time.sleep(0.05)


def walk_focus(names, name, limit, timeout):
    """The Tab order as `name` (a key such as "Tab" or "shift+Tab") walks it: the focused node after
    each press, until one comes round again, focus stops moving, or `limit` presses."""
    order = []
    for _ in range(limit):
        now = step_focus(names, name, timeout)
        if now is None:
            order.append(None)
            break
        if order and now[0] == order[-1][0]:  # did not move
            break
        if any(now[0] == seen[0] for seen in order if seen):
            order.append(now)
            break
        order.append(now)
    return order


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


def double_click_seconds():
    """The double-click interval of the desktop the driver runs in (E2E_DOUBLE_CLICK_MS, read from
    the platform's style hints by Desktop.start), else Qt's default."""
    return int(os.environ.get("E2E_DOUBLE_CLICK_MS") or 400) / 1000


_last_click = [-1e9]  # when this driver last clicked (monotonic seconds)


def click(node, across=0.5):
    """A click as a person makes it: never so soon after the last one that the two make a double
    click, which a button takes as one click."""
    spare = _last_click[0] + 1.5 * double_click_seconds() - time.monotonic()
    if spare > 0:
        time.sleep(spare)
    point_at(node, "click", "1", across=across)
    _last_click[0] = time.monotonic()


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
    cores = []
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
        cores = run.cleanup()
        log(f"took {time.monotonic() - began:.1f} s")
    if cores:
        # A program crashed where no step looked (while it was being stopped at the end).
        log("FAILED: a program of the run crashed; its core dump and logs are kept in", run.kept)
        return 1
    log("passed")
    return 0
