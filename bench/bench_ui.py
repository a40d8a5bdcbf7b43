#!/usr/bin/python3
"""Interface figures of the real program under Xvfb with a tray host, in two network namespaces of
the end-to-end harness (root needed; E2E_NETNS_PREFIX starts their names): the ready time of a hidden start (exec
to the first answered GET /ostrel/remote/info) and its resident memory never shown, exec to the first
frame with a stored identity, resident memory and idle CPU with the window shown and after closing
it to the tray, the Lock click to its snack bar from the program's own log, and a second start's
exec to its exit, handing over to the program closed to the tray and shown. Each resident set is
broken down by mapping. A closing table gives every row beside its target and its anchor.

Usage: bench_ui.py VELVANE [STARTS]   Prints one "figure:" line per figure; not a test."""

import datetime
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
from e2e_harness import (IP_CONTROLLER, IP_TARGET, LOGIN, LOGIN_PATH, NS_CONTROLLER, NS_TARGET, PORT,  # noqa: E402
                         SESSION, check, drive, eventually, log, Lines, Run)
from power_page_peers import favorite  # noqa: E402
from run_e2e import text  # noqa: E402
from ui_road import EN, Window  # noqa: E402

FRAME = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}) .*[Ff]rame rendered")
TAPPED = re.compile(r"\[PowerController\] Power action lock tapped at (\d+) ms")
SNACK = re.compile(r"\[Init\] Snack bar shown at (\d+) ms")
TICKS = os.sysconf("SC_CLK_TCK")
# Lines of a verbose log that mark where a start spends its time.
MARKS = [("log starts", "[Init] Velvane "), ("settings loaded", "[Init] Settings loaded"),
         ("tray set up", "[Init] Tray set up"), ("scene build starts", "[Init] Building the window's scene"),
         ("window set up", "[Init] Window set up"), ("server starts", "[Server] Starting server"),
         ("server listens", "[Server] Server started")]
STAMP = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d+) ")
# Targets of the rows, and the program an anchor figure comes from where it is installed.
TARGETS = {"ready": (250, "ms"), "rss never shown": (60, "MB"), "rss shown": (110, "MB"),
           "rss closed to tray": (70, "MB"), "first frame": (400, "ms"), "lock to snack bar": (50, "ms"),
           "idle cpu shown": (0.1, "%"), "idle cpu hidden": (0.1, "%")}
ANCHOR = "kdeconnectd"
ANCHOR_PATHS = ["/usr/lib/x86_64-linux-gnu/libexec/kdeconnectd", "/usr/libexec/kdeconnectd"]

# A TLS client that asks GET /info as soon as the port takes connections; run in the namespace.
PROBE = r"""
import socket, ssl, sys, time
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
print("ready", flush=True)
while True:
    try:
        s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=2)
    except OSError:
        time.sleep(0.002)
        continue
    try:
        t = ctx.wrap_socket(s)
        t.sendall(b"GET /ostrel/remote/info HTTP/1.1\r\nHost: probe\r\nConnection: close\r\n\r\n")
        line = t.recv(200).split(b"\r\n")[0]
    except OSError:
        time.sleep(0.002)
        continue
    if line.startswith(b"HTTP/"):
        print(time.time(), line.decode(errors="replace"), flush=True)
        break
"""


def settled(alias):
    return {"version": {"type": "int", "value": 2}, "welcome_completed": {"type": "bool", "value": True},
            "alias": text(alias), "multicast_scan": {"type": "bool", "value": True},
            "mdns_scan": {"type": "bool", "value": False}, "full_net_scan": {"type": "bool", "value": False}}


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:")) / 1024


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def rss_parts(pid):
    """The resident set by kind of mapping, in MB, largest first."""
    parts = {}
    kind = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = line.split()
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                path = head[5] if len(head) > 5 else ""
                name = os.path.basename(path)
                if path == "[heap]":
                    kind = "heap"
                elif not path or path.startswith("[anon"):
                    kind = "anonymous (malloc arenas, JS heap, stacks)"
                elif path.startswith("[stack"):
                    kind = "main stack"
                elif path.startswith("/dev/dri") or re.search(r"LLVM|gallium|swrast|_dri\.so|libGL|libEGL|"
                                                              r"libgbm|libglapi|libdrm", name):
                    kind = "GL/llvmpipe"
                elif re.search(r"\.(ttf|otf|ttc|pcf|pfb)(\.gz)?$", name) or "/fonts/" in path:
                    kind = "fonts"
                elif name.startswith(("libQt6Qml", "libQt6Quick", "libQt6QmlModels")):
                    kind = "Qt QML/Quick libraries"
                elif name.startswith("libQt6"):
                    kind = "Qt other libraries"
                elif name.startswith(("libApp", "Velvane")):
                    kind = "the program"
                elif path.startswith("/memfd:") or path.startswith("/dev/shm") or path.startswith("/SYSV"):
                    kind = "shared memory"
                else:
                    kind = "other libraries and files"
            elif head and head[0] == "Rss:" and kind:
                parts[kind] = parts.get(kind, 0) + int(head[1]) / 1024
    return sorted(parts.items(), key=lambda kv: -kv[1])


def log_parts(what, pid):
    parts = rss_parts(pid)
    log(f"figure: resident set {what} by mapping (MB): "
        + ", ".join(f"{name} {mb:.1f}" for name, mb in parts) + f"; total {sum(mb for _, mb in parts):.1f}")


def idle_cpu_percent(pid, seconds=60):
    """CPU use over a minute: a paired device's heartbeat check (every 30 s) costs a few
    milliseconds, so a shorter window reads either nothing or several times the mean."""
    before, began = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return 100 * (cpu_seconds(pid) - before) / (time.monotonic() - began)


def visible_windows(side):
    found = subprocess.run(side.prefix + ["xdotool", "search", "--onlyvisible", "--name", "^Velvane$"],
                           env=side.env, capture_output=True, text=True, timeout=20)
    return len(found.stdout.split())


def close_window(side):
    """Asks the window to close as a window manager would (WM_DELETE_WINDOW); run inside the side's
    namespace, where its X server listens."""
    code = r"""
import ctypes, ctypes.util, subprocess, sys
x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
class Message(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]
d = x.XOpenDisplay(None)
ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Velvane$"], capture_output=True, text=True).stdout.split()
for w in ids:
    m = Message(type=33, send_event=1, display=d, window=int(w), format=32,
                message_type=x.XInternAtom(d, b"WM_PROTOCOLS", 0))
    m.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(d, int(w), 0, 0, ctypes.byref(m))
x.XFlush(d)
print(len(ids))
"""
    out = subprocess.run(side.prefix + ["/usr/bin/python3", "-c", code], env=side.env, capture_output=True,
                         text=True, timeout=20)
    return int(out.stdout.strip() or 0)


def second_starts(run, side, starts, from_tray):
    """Milliseconds from the exec of each second start to its exit, handing over to the running
    program closed to the tray (its scene given back) or shown; the window shows its page after."""
    where = "closed to the tray" if from_tray else "shown"
    took = []
    for _ in range(starts):
        if from_tray and visible_windows(side):
            check(close_window(side) >= 1, "the window was asked to close")
            side.gone("push button", "Target", timeout=10)
            time.sleep(1)
        execed = time.monotonic()
        second = run.start(side.prefix + [run.velvane], env=side.env, name="second start",
                           output=subprocess.DEVNULL)
        code = run.finish(second, 30)
        took.append((time.monotonic() - execed) * 1000)
        check(code == 0, f"a second start with the window {where} hands over and ends")
        side.described("push button", "Target", EN("devices.online"), 20)
    log(f"figure: second start to its exit, window {where}: median {statistics.median(took):.0f} ms "
        f"of {[round(t) for t in took]}")
    return took


def lock_times(run, who):
    """Seconds since the epoch of each lock in that side's stored history, oldest first."""
    found = []
    for entry in run.stored(who, "history", []):
        entry = json.loads(entry) if isinstance(entry, str) else entry
        if entry.get("action") == "lock":
            stamp = entry["timestamp"]
            found.append(stamp / 1000 if isinstance(stamp, (int, float))
                         else datetime.datetime.fromisoformat(stamp.replace("Z", "+00:00")).timestamp())
    return sorted(found)


def tree_walk_ms(side):
    began = time.monotonic()
    side.ui("tree")
    return (time.monotonic() - began) * 1000


def first_frame_s(side, log_name):
    """When the first frame was rendered, in seconds since the epoch."""
    with open(os.path.join(side.run.work, log_name), errors="replace") as f:
        for line in f:
            found = FRAME.match(line)
            if found:
                return datetime.datetime.fromisoformat(found.group(1) + "+00:00").timestamp()
    return None


def hidden_starts(run, side, starts):
    """Ready time of each hidden start (exec to the first answered GET /info), and the resident set
    of the last one, never shown, 5 s later."""
    ready, memory = [], None
    for i in range(starts):
        probe = run.start(side.prefix + ["/usr/bin/python3", "-c", PROBE, str(PORT)], env=side.env,
                          name="info probe")
        probe_lines = Lines(probe, "info probe")
        probe_lines.wait(lambda line: line == "ready", 10)
        output = run.log_file(f"{side.who}-hidden{i}.log")
        execed = time.time()
        program = run.start(side.prefix + [run.velvane, "-startup", "-v"], env=dict(side.env, TZ="UTC"),
                            name="hidden start", output=output)
        output.close()
        answered = probe_lines.wait(lambda line: line.split(" ", 1)[0].replace(".", "").isdigit(), 30)
        ready.append((float(answered.split()[0]) - execed) * 1000)
        run.finish(probe, 10)
        if i == starts - 1:
            log("figure: where the last hidden start spent its time (ms since exec): "
                + timeline(run, f"{side.who}-hidden{i}.log", execed))
            time.sleep(5)
            check(visible_windows(side) == 0, "the hidden start shows no window")
            memory = rss_mb(program.pid)
            log_parts("never shown", program.pid)
        check(run.stop(program) == 0, "the hidden start ends cleanly")
    log(f"figure: ready (exec of a hidden start with a stored identity to its first answered GET /info): "
        f"median {statistics.median(ready):.0f} ms of {[round(r) for r in ready]} (target 250 ms)")
    log(f"figure: resident memory, never shown: {memory:.1f} MB (target 60 MB)")
    return statistics.median(ready), memory


def anchor(run, side):
    """The anchor's resident memory and idle CPU in the same desktop, or None where not installed."""
    path = shutil.which(ANCHOR) or next((p for p in ANCHOR_PATHS if os.path.exists(p)), None)
    if not path:
        return None
    program = run.start(side.prefix + [path], env=side.env, name=ANCHOR, output=subprocess.DEVNULL)
    time.sleep(5)
    figures = {"rss": rss_mb(program.pid), "cpu": idle_cpu_percent(program.pid)}
    run.stop(program)
    return figures


def lock_from_log(run, log_name):
    """Milliseconds from each Lock tap to the next snack bar, on the program's monotonic clock."""
    rows, tapped = [], None
    with open(os.path.join(run.work, log_name), errors="replace") as f:
        for line in f:
            found = TAPPED.search(line)
            if found:
                tapped = int(found.group(1))
                continue
            shown = SNACK.search(line)
            if shown and tapped is not None:
                rows.append(int(shown.group(1)) - tapped)
                tapped = None
    return rows


def timeline(run, log_name, execed, frame_at=None):
    """Milliseconds from exec to each mark of a verbose log written in UTC."""
    seen = {}
    with open(os.path.join(run.work, log_name), errors="replace") as f:
        for line in f:
            stamp = STAMP.match(line)
            for label, marker in MARKS:
                if stamp and label not in seen and marker in line:
                    seen[label] = datetime.datetime.fromisoformat(stamp.group(1) + "+00:00").timestamp()
    points = sorted(seen.items(), key=lambda kv: kv[1])
    if frame_at is not None:
        points = sorted(points + [("first frame", frame_at)], key=lambda kv: kv[1])
    return ", ".join(f"{label} {(at - execed) * 1000:.0f}" for label, at in points)


def table(rows, anchor_figures):
    log("figure: summary (row: measured / target / anchor)")
    for key, value in rows:
        target, unit = TARGETS.get(key, (None, "MB"))
        figure = "n/a" if value is None else (f"{value:.2f}" if unit == "%" else f"{value:.1f}" if unit == "MB"
                                              else f"{value:.0f}")
        if anchor_figures is None:
            other = f"{ANCHOR} not installed"
        elif key.startswith("rss"):
            other = f"{ANCHOR} {anchor_figures['rss']:.1f} MB"
        elif key.startswith("idle"):
            other = f"{ANCHOR} {anchor_figures['cpu']:.2f} %"
        else:
            other = "no anchor for this row"
        mark = "" if value is None or target is None else (" ok" if value <= target else " OVER")
        limit = "no target" if target is None else f"<= {target} {unit}"
        log(f"figure:   {key:20} {figure:>8} {unit:2} / {limit}{mark} / {other}")


def scenario(run, starts):
    run.make_network()
    run.make_bus()
    target = Window(run, "target", NS_TARGET, EN)
    controller = Window(run, "controller", NS_CONTROLLER, EN)
    for side in (target, controller):
        side.start()
        # A tray host, so that closing the window keeps the program running in the tray.
        run.start(side.prefix + ["trayer", "--SetDockType", "false"], env=side.env, name=f"trayer {side.who}",
                  output=subprocess.DEVNULL)
    system = dict(DBUS_SYSTEM_BUS_ADDRESS=run.bus_address, XDG_SESSION_ID=SESSION)
    run.write_prefs("target", settled("Target"))
    run.write_prefs("controller", settled("Controller"))
    target.launch(**system)
    controller.launch()
    target_fp, controller_fp = run.wait_for_identity("target"), run.wait_for_identity("controller")
    time.sleep(1)
    for side in (target, controller):
        check(run.stop(side.program) == 0, f"the {side.who} made its identity and ended")
    key_t, key_c = uuid.uuid4().hex, uuid.uuid4().hex
    for who, key, peer, fp, ip, alias in (("target", key_t, key_c, controller_fp, IP_CONTROLLER, "Controller"),
                                          ("controller", key_c, key_t, target_fp, IP_TARGET, "Target")):
        values = run.read_prefs(who)
        values.update(devices={"type": "list", "value": [favorite(key, peer, fp, ip, alias)]})
        run.write_prefs(who, values)

    timing = dict(QT_LOGGING_RULES="qt.scenegraph.time.renderloop=true",
                  QT_MESSAGE_PATTERN="%{time yyyy-MM-ddTHH:mm:ss.zzz} %{category} %{message}", TZ="UTC")
    target.launch(**system)
    target.start_agent()
    controller.start_agent()
    ready, never_shown = hidden_starts(run, controller, starts)
    frames = []
    for i in range(starts):
        name = f"controller-start{i}.log"
        output = run.log_file(name)
        execed = time.time()
        # The start that stays runs verbose: its log times the Lock taps and snack bars.
        verbose = ["-v"] if i == starts - 1 else []
        controller.program = run.start(controller.prefix + [run.velvane] + verbose,
                                       env=dict(controller.env, **timing), name="Velvane controller",
                                       output=output)
        output.close()
        controller.wait("push button", "Target", timeout=30)
        at = eventually("the first frame", lambda: first_frame_s(controller, name), 10, 0.1)
        frames.append((at - execed) * 1000)
        if verbose:
            log("figure: where the last shown start spent its time (ms since exec): "
                + timeline(run, name, execed, at))
        if i < starts - 1:
            check(run.stop(controller.program) == 0, "the controller ends cleanly")
    log(f"figure: exec to first frame with a stored identity: median {statistics.median(frames):.0f} ms "
        f"of {[round(f) for f in frames]} (target 400 ms)")

    pid = controller.program.pid
    controller.described("push button", "Target", EN("devices.online"), 20)
    time.sleep(5)
    shown_rss = rss_mb(pid)
    log(f"figure: resident memory, window shown: {shown_rss:.1f} MB (target 110 MB)")
    log_parts("shown", pid)
    shown_cpu = idle_cpu_percent(pid)
    log(f"figure: idle CPU, window shown: {shown_cpu:.2f} % of a core (target 0.1 %)")

    # Lock: the click, the request's own end (the controller's outgoing history entry, written on
    # the reply) and the target's performing (its incoming entry), against the bar seen in the tree.
    clicks = []
    for _ in range(3):
        controller.press("push button", "Target")
        controller.wait("push button", EN("power.action.lock"))
        time.sleep(1.2)  # one accepted action per second and device
        clicked = controller.ui("click", role="push button", name=EN("power.action.lock"), at_once=True)["at"]
        shown = controller.ui("wait", role="*", name=EN("notice.sent.lock", device="Target"), timeout=10,
                           every=0)["at"]
        clicks.append((clicked, shown))
        controller.gone("*", EN("notice.sent.lock", device="Target"), timeout=10)
    sent, performed = lock_times(run, "controller"), lock_times(run, "target")
    check(len(sent) >= 3 and len(performed) >= 3, "both histories hold the locks")
    rows = [((shown - clicked) * 1000, (done - clicked) * 1000, (at - clicked) * 1000)
            for (clicked, shown), done, at in zip(clicks, sent[-3:], performed[-3:])]
    log("figure: Lock click to snack bar seen / to the request's reply / to the target's performing (ms): "
        + ", ".join(f"{a:.0f} / {b:.0f} / {c:.0f}" for a, b, c in rows)
        + f"; bar after the reply: median {statistics.median(a - b for a, b, _ in rows):.0f} ms (the bar "
          f"is seen by polling the accessibility tree, one walk of which takes about "
          f"{tree_walk_ms(controller):.0f} ms here)")
    logged = lock_from_log(run, f"controller-start{starts - 1}.log")
    check(len(logged) >= 3, "the program's log times each Lock tap and its snack bar")
    log(f"figure: Lock tap to its snack bar, from the program's own log (ms): {logged}; median "
        f"{statistics.median(logged):.0f} ms (target 50 ms)")

    check(close_window(controller) >= 1, "the controller's window was asked to close")
    controller.gone("push button", "Target", timeout=10)
    check(controller.program.poll() is None, "closed to the tray, the controller keeps running")
    time.sleep(5)
    closed_rss = rss_mb(pid)
    log(f"figure: resident memory, closed to the tray: {closed_rss:.1f} MB (target 70 MB)")
    log_parts("closed to the tray", pid)
    hidden_cpu = idle_cpu_percent(pid)
    log(f"figure: idle CPU, hidden: {hidden_cpu:.2f} % of a core (target 0.1 %)")
    # A second start hands over to the running program, which shows its window again as it was.
    second_starts(run, controller, starts, True)
    check(True, "shown again from the tray, the window draws its page as it was")
    log(f"figure: resident memory, shown again: {rss_mb(pid):.1f} MB")
    second_starts(run, controller, starts, False)
    # Closed to the tray with a route open, the scene stays for it: the sheet is there on return.
    controller.press("push button", "Target")
    controller.wait("push button", EN("power.action.lock"))
    check(close_window(controller) >= 1, "the window with the power sheet open was asked to close")
    eventually("the window hidden", lambda: visible_windows(controller) == 0, 10, 0.2)
    time.sleep(5)
    route_rss = rss_mb(pid)
    log(f"figure: resident memory, closed to the tray with the power sheet open: {route_rss:.1f} MB")
    log_parts("closed to the tray with a route open", pid)
    second = run.start(controller.prefix + [run.velvane], env=controller.env, name="second start",
                       output=subprocess.DEVNULL)
    check(run.finish(second, 30) == 0, "a second start shows the window with its sheet")
    controller.wait("push button", EN("power.action.lock"))
    check(True, "shown again, the power sheet is still open")
    for side in (controller, target):
        check(run.stop(side.program) == 0, f"the {side.who} ends cleanly")
    table([("ready", ready), ("rss never shown", never_shown), ("rss shown", shown_rss),
           ("rss closed to tray", closed_rss), ("first frame", statistics.median(frames)),
           ("lock to snack bar", statistics.median(logged)), ("idle cpu shown", shown_cpu),
           ("idle cpu hidden", hidden_cpu), ("rss tray, route open", route_rss)], anchor(run, controller))


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        return 2
    starts = int(sys.argv[2]) if len(sys.argv) == 3 else 5
    return drive("interface bench", ["ip", "Xvfb", "xdotool", "trayer", "dbus-daemon"], ["pyatspi", "dbus"],
                 lambda: Run(os.path.abspath(sys.argv[1]), None), lambda run: scenario(run, starts))


if __name__ == "__main__":
    sys.exit(main())
