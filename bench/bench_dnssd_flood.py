#!/usr/bin/python3
"""How long the browsing side takes to verify a genuine peer's service through DNS-SD (its resolve
and a HELLO probe) while a responder publishes a flood of hostile services, between three network
namespaces this script makes (root only) on one bridge, each with an avahi-daemon on a private bus.
The browsing side and the peer are whole instances wired as the program wires them (the instance
helper of tst_dnssd_instances), multicast and scans off; the peer advertises but does not browse,
so nothing but the browsing side's own DNS-SD work can list it. The flood comes from the third
namespace's daemon, each service with a fingerprint of its own and an address that never answers.
In mode "one-host" every hostile service names the same host; in "host-each" each names a host of
its own (all of them at that silent address).

    bench_dnssd_flood.py INSTANCE_BINARY [hostile=2000] [limit seconds=150] [one-host|host-each]

Prints the time from the peer's server start (which starts its advertising) to the browsing side's
"Verified" line for it, with the load and the daemons' cache size, and the browsing side's resident
memory and descriptors before, during and after the flood.
"""

import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

PREFIX = os.environ.get("E2E_NETNS_PREFIX", "vvdf")[:6]
NS = {"a": f"{PREFIX}a", "b": f"{PREFIX}b", "c": f"{PREFIX}c"}
VETH = {"a": f"{PREFIX}a0", "b": f"{PREFIX}b0"}
# Where each daemon listens: the browsing side on its bridge, the others on their veth.
IFACE = {"a": f"{PREFIX}br", "b": f"{PREFIX}b0", "c": f"{PREFIX}c0"}
IP = {"a": "198.18.51.1", "b": "198.18.51.2", "c": "198.18.51.3"}
SILENT = "198.18.51.99"  # no host: a probe there waits for its time-out
PORT = 41301
TYPE = "_ostrel-velvane._tcp"
# The default 4096 records cannot hold the flood's: with them the browsing side's daemon reported
# the peer only about two minutes on, whatever its client did.
CACHE_ENTRIES = 16384

children = []
folder = None  # the run's sockets, configurations and logs


def sh(*argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def usage(pid):
    """Resident memory (MiB) and open descriptors of a process."""
    try:
        with open(f"/proc/{pid}/status") as f:
            rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
        return rss / 1024, len(os.listdir(f"/proc/{pid}/fd"))
    except (OSError, StopIteration):
        return 0.0, 0


def start(argv, env=None, ns=None, log=None):
    """Standard error goes to the file `log` in the run's folder, never to a pipe that could fill."""
    if ns:
        argv = ["ip", "netns", "exec", ns] + argv
    errors = open(os.path.join(folder, log), "wb") if log else None
    p = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=errors)
    children.append(p)
    return p


def drain(ps, seconds):
    """What the processes print for so long: read, so that none blocks on a full pipe."""
    got = ""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        r, _, _ = select.select([p.stdout for p in ps], [], [], 0.2)
        for out in r:
            got += os.read(out.fileno(), 65536).decode(errors="replace")
    return got


also_seen = []  # what read_until read from `also` meanwhile


def wait_log(log, needle, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        with open(os.path.join(folder, log), errors="replace") as f:
            if needle in f.read():
                return
        time.sleep(0.2)
    raise RuntimeError(f"no {needle!r} in {log} within {limit} s")


def read_until(p, needle, limit, also=None):
    out = p.stdout
    seen = b""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        r, _, _ = select.select([out] + ([also.stdout] if also else []), [], [], 0.2)
        if also and also.stdout in r:
            also_seen.append(os.read(also.stdout.fileno(), 65536).decode(errors="replace"))
        if out in r:
            chunk = os.read(out.fileno(), 65536)
            if not chunk:
                break
            seen += chunk
            if needle.encode() in seen:
                return seen.decode(errors="replace")
    raise RuntimeError(f"no {needle!r} within {limit} s: {seen[-2000:].decode(errors='replace')}")


def daemons(side):
    """A bus and an avahi-daemon inside the side's namespace; the bus address."""
    sock = os.path.join(folder, f"bus-{side}")
    os.makedirs(sock)
    conf = os.path.join(folder, f"bus-{side}.conf")
    with open(conf, "w") as f:
        f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:dir={sock}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/>
<allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
</policy></busconfig>
""")
    bus = start(["dbus-daemon", f"--config-file={conf}", "--nofork", "--print-address=1"], log=f"bus-{side}.log")
    address = read_until(bus, "\n", 10).strip()
    avahi_conf = os.path.join(folder, f"avahi-{side}.conf")
    with open(avahi_conf, "w") as f:
        f.write(f"[server]\nhost-name=vvdf-{side}\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces={IFACE[side]}\n"
                "enable-dbus=yes\nobjects-per-client-max=100000\nentries-per-entry-group-max=100000\n"
                f"cache-entries-max={CACHE_ENTRIES}\nratelimit-interval-usec=0\n"
                "[wide-area]\nenable-wide-area=no\n[publish]\npublish-workstation=no\npublish-hinfo=no\n"
                "publish-aaaa-on-ipv4=no\n")
    env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address)
    start(["unshare", "-m", "--propagation", "private", "sh", "-c",
           'mount -t tmpfs tmpfs /run && mkdir -p /run/avahi-daemon && '
           'exec avahi-daemon -f "$0" --no-drop-root --no-chroot', avahi_conf], env=env, ns=NS[side],
          log=f"avahi-{side}.log")
    wait_log(f"avahi-{side}.log", "Server startup complete", 15)
    return address


FLOOD = r"""
import dbus, sys
bus = dbus.bus.BusConnection(sys.argv[1])
avahi = "org.freedesktop.Avahi"
server = dbus.Interface(bus.get_object(avahi, "/", introspect=False), avahi + ".Server")
count, host, silent, kind, each = int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6] == "host-each"
no_reverse = 16  # several names at one address: no reverse record to fight over
wait = 600  # the daemon is slow to answer while it announces thousands of services
groups = []

def new_group():
    return dbus.Interface(bus.get_object(avahi, server.EntryGroupNew(timeout=wait), introspect=False),
                          avahi + ".EntryGroup")

group = new_group()
if not each:
    group.AddAddress(dbus.Int32(-1), dbus.Int32(0), dbus.UInt32(0), host, silent, timeout=wait)
for i in range(count):
    named = "hostile-%d.local" % i if each else host
    if each:
        group.AddAddress(dbus.Int32(-1), dbus.Int32(0), dbus.UInt32(no_reverse), named, silent, timeout=wait)
    txt = [b"v=Q10", ("fp=%040x" % (0xbad0000 + i)).encode(), ("ip4=" + silent).encode()]
    group.AddService(dbus.Int32(-1), dbus.Int32(0), dbus.UInt32(0), "Hostile %d" % i, kind, "", named,
                     dbus.UInt16(40000 + i % 20000), dbus.Array([dbus.ByteArray(t) for t in txt], signature="ay"),
                     timeout=wait)
    if i % 100 == 99 and i + 1 < count:
        group.Commit(timeout=wait)
        groups.append(group)
        group = new_group()
group.Commit(timeout=wait)
print("published", count, flush=True)
sys.stdin.read()
"""


def main():
    if os.geteuid() != 0:
        print("bench_dnssd_flood makes network namespaces and needs root", file=sys.stderr)
        return 2
    binary = sys.argv[1]
    hostile = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    limit = float(sys.argv[3]) if len(sys.argv) > 3 else 150
    mode = sys.argv[4] if len(sys.argv) > 4 else "one-host"
    if mode not in ("one-host", "host-each"):
        print(f"unknown mode {mode!r}: one-host or host-each", file=sys.stderr)
        return 2
    global folder
    folder = tempfile.mkdtemp(prefix="vvdf-")
    try:
        for side in "abc":
            sh("ip", "netns", "add", NS[side])
            sh("ip", "-n", NS[side], "link", "set", "lo", "up")
        sh("ip", "-n", NS["a"], "link", "add", IFACE["a"], "type", "bridge")
        for side in "bc":
            sh("ip", "link", "add", f"{PREFIX}a{side}", "netns", NS["a"], "type", "veth", "peer", "name", IFACE[side],
               "netns", NS[side])
            sh("ip", "-n", NS["a"], "link", "set", f"{PREFIX}a{side}", "master", IFACE["a"], "up")
        for side in "abc":
            sh("ip", "-n", NS[side], "addr", "add", IP[side] + "/24", "dev", IFACE[side])
            sh("ip", "-n", NS[side], "link", "set", IFACE[side], "up")
        bus = {side: daemons(side) for side in "abc"}
        runtime = os.path.join(folder, "xdg")
        os.makedirs(runtime, mode=0o700)

        def instance(side, which, name, **extra):
            env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=bus[side], AVAHI_COMPAT_NOWARN="1",
                       QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime, **extra)
            return start([binary, "--instance", str(which), IP[side], name, str(PORT)], env=env, ns=NS[side],
                         log=f"instance-{side}.log")

        if hostile:
            flood = start([sys.executable, "-c", FLOOD, bus["c"], str(hostile), "vvdf-flood.local", SILENT, TYPE,
                           mode],
                          ns=NS["c"])
            started = time.monotonic()
            read_until(flood, "published", 900)
            print(f"{hostile} hostile services ({mode}) published in {time.monotonic() - started:.0f} s", flush=True)
        browser = instance("a", 0, "Desk A")
        lines = read_until(browser, "LOG [mDNS] Browsing", 60)
        before = usage(browser.pid)  # "ip netns exec" execs the instance: the same pid
        if hostile:
            # The flood reaches the browsing side first: the peer comes last of all.
            lines += drain([browser], 10)
        peer = instance("b", 1, "Desk B", VV_INSTANCE_ADVERTISE_ONLY="1")
        # From its server start on, which starts its advertising: the identity is not DNS-SD's.
        peer_seen = read_until(peer, "SERVING", 60, also=browser)
        began = time.monotonic()
        fp = peer_seen.split("FINGERPRINT ", 1)[1].split()[0]
        verified = re.compile(rf"^LOG \[mDNS\] Verified .* at {re.escape(IP['b'])}:{PORT}$", re.M)
        # Taken as listed already: something other than its own probe put the peer in the list.
        known = re.compile(rf"^LOG \[mDNS\] Using known endpoint .* at {re.escape(IP['b'])}:{PORT}$", re.M)
        listed = f"LISTED {IP['b']} {PORT} {fp}"
        seen = lines + "".join(also_seen)
        verified_at = began if verified.search(seen) or known.search(seen) else None
        advertised = 0.0 if "LOG [mDNS] Advertising" in peer_seen else None
        peak = before
        next_sample = began
        end = began + limit
        while time.monotonic() < end and verified_at is None:
            r, _, _ = select.select([browser.stdout, peer.stdout], [], [], 0.2)
            if peer.stdout in r:
                peer_seen += os.read(peer.stdout.fileno(), 65536).decode(errors="replace")
                if advertised is None and "LOG [mDNS] Advertising" in peer_seen:
                    advertised = time.monotonic() - began
            if browser.stdout in r:
                chunk = os.read(browser.stdout.fileno(), 65536).decode(errors="replace")
                if not chunk:
                    break
                seen += chunk
                if verified.search(seen) or known.search(seen):
                    verified_at = time.monotonic()
            if time.monotonic() >= next_sample:
                now = usage(browser.pid)
                peak = (max(peak[0], now[0]), max(peak[1], now[1]))
                next_sample += 1
        after = usage(browser.pid)
        peak = (max(peak[0], after[0]), max(peak[1], after[1]))
        resolves = seen.count("[mDNS] Could not verify any endpoint for Hostile")
        # Anything else that listed the peer would make the figure no DNS-SD figure.
        if "LOG [mDNS] Browsing" in peer_seen or known.search(seen) or listed in seen and not verified.search(seen):
            print("the peer browsed or was listed by another path: the figure is void", file=sys.stderr)
            return 1
        if os.environ.get("VV_BENCH_VERBOSE"):
            print(seen[-3000:], f"(browser exit {browser.poll()})")
        head = f"{hostile} hostile services ({mode}, daemon cache-entries-max={CACHE_ENTRIES}): "
        if verified_at is None:
            head += f"the peer was not verified within {limit:.0f} s"
        else:
            head += f"the peer was verified {verified_at - began:.1f} s after its server start"
        told = "not seen" if advertised is None else f"at {advertised:.1f} s"
        print(head + f" (advertised {told}; hostile searches ended meanwhile: {resolves}); load {load()}")
        withdrawn = ""
        if hostile:
            # The flood's client gone, its daemon withdraws the services: the browsing side lets go.
            flood.stdin.close()
            flood.wait(60)
            drain([browser, peer], 10)
            withdrawn = ", %.1f MiB / %d fds 10 s after the flood was withdrawn" % usage(browser.pid)
        print("browsing side RSS %.1f MiB / %d fds when it began browsing, peak %.1f MiB / %d fds during, "
              "%.1f MiB / %d fds at the end%s" % (before + peak + after + (withdrawn,)), flush=True)
        return 0
    finally:
        teardown()


def teardown():
    """Every child stopped by its own pid, newest first, then the namespaces gone."""
    for p in reversed(children):
        if p.poll() is None:
            try:
                p.stdin.close()
            except OSError:
                pass
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
    for side in NS:
        subprocess.run(["ip", "netns", "del", NS[side]], stderr=subprocess.DEVNULL)
    if folder and not os.environ.get("VV_BENCH_VERBOSE"):
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
