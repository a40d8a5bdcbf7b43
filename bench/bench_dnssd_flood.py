#!/usr/bin/python3
"""How long a genuine peer takes to be listed through DNS-SD while a responder publishes a flood of
hostile services, between three network namespaces this script makes (root only) on one bridge,
each with an avahi-daemon on a private bus. The browsing side and the peer are whole instances
wired as the program wires them (the instance helper of tst_dnssd_instances); the flood comes from
the third namespace's daemon, each service with a fingerprint of its own and an address that
never answers. In mode "one-host" every hostile service names the same host; in "host-each" each
names a host of its own (all of them at that silent address).

    bench_dnssd_flood.py INSTANCE_BINARY [hostile=2000] [limit seconds=150] [one-host|host-each]

Prints the time from the peer's advertisement to its listing on the browsing side, with the load.
"""

import os
import select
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

children = []


def sh(*argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def start(argv, env=None, ns=None, errors=subprocess.PIPE):
    if ns:
        argv = ["ip", "netns", "exec", ns] + argv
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


def read_until(p, needle, limit, stream="stdout", also=None):
    out = getattr(p, stream)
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


def daemons(side, folder):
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
    bus = start(["dbus-daemon", f"--config-file={conf}", "--nofork", "--print-address=1"])
    address = read_until(bus, "\n", 10).strip()
    avahi_conf = os.path.join(folder, f"avahi-{side}.conf")
    with open(avahi_conf, "w") as f:
        f.write(f"[server]\nhost-name=vvdf-{side}\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces={IFACE[side]}\n"
                "enable-dbus=yes\nobjects-per-client-max=100000\nentries-per-entry-group-max=100000\n"
                # The default 4096 records cannot hold the flood's: with them the browsing side's
                # daemon reported the peer only about two minutes on, whatever its client did.
                "cache-entries-max=16384\nratelimit-interval-usec=0\n"
                "[wide-area]\nenable-wide-area=no\n[publish]\npublish-workstation=no\npublish-hinfo=no\n"
                "publish-aaaa-on-ipv4=no\n")
    env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address)
    avahi = start(["unshare", "-m", "--propagation", "private", "sh", "-c",
                   'mount -t tmpfs tmpfs /run && mkdir -p /run/avahi-daemon && '
                   'exec avahi-daemon -f "$0" --no-drop-root --no-chroot', avahi_conf], env=env, ns=NS[side])
    read_until(avahi, "Server startup complete", 15, "stderr")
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
        bus = {side: daemons(side, folder) for side in "abc"}
        runtime = os.path.join(folder, "xdg")
        os.makedirs(runtime, mode=0o700)

        def instance(side, which, name):
            env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=bus[side], AVAHI_COMPAT_NOWARN="1",
                       QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime)
            return start([binary, "--instance", str(which), IP[side], name, str(PORT)], env=env, ns=NS[side])

        if hostile:
            flood = start([sys.executable, "-c", FLOOD, bus["c"], str(hostile), "vvdf-flood.local", SILENT, TYPE,
                           mode],
                          ns=NS["c"], errors=None)
            started = time.monotonic()
            read_until(flood, "published", 900)
            print(f"{hostile} hostile services ({mode}) published in {time.monotonic() - started:.0f} s", flush=True)
        browser = instance("a", 0, "Desk A")
        lines = read_until(browser, "LOG [mDNS] Browsing", 60)
        if hostile:
            # The flood reaches the browsing side first: the peer comes last of all.
            lines += drain([browser], 10)
        peer = instance("b", 1, "Desk B")
        first = read_until(peer, "LOG [mDNS] Advertising", 60, also=browser)
        # From its advertisement on: the identity and the server start before it are not DNS-SD's.
        began = time.monotonic()
        fp = first.split("FINGERPRINT ", 1)[1].split()[0]
        wanted = f"LISTED {IP['b']} {PORT} {fp}"
        seen = lines + "".join(also_seen)
        # Listed before it advertised: the peer's own hello came first.
        listed_at = began if wanted in seen else None
        end = began + limit
        while time.monotonic() < end and listed_at is None:
            r, _, _ = select.select([browser.stdout, peer.stdout], [], [], 0.2)
            if peer.stdout in r:
                os.read(peer.stdout.fileno(), 65536)  # drained, so the peer never blocks on it
            if browser.stdout in r:
                chunk = os.read(browser.stdout.fileno(), 65536).decode(errors="replace")
                if not chunk:
                    break
                seen += chunk
                if wanted in seen:
                    listed_at = time.monotonic()
        resolves = seen.count("[mDNS] Could not verify any endpoint for Hostile")
        if listed_at is None:
            if os.environ.get("VV_BENCH_VERBOSE"):
                print(seen[-3000:], f"(browser exit {browser.poll()})")
            print(f"{hostile} hostile services ({mode}): the peer was not listed within {limit:.0f} s "
                  f"(hostile searches ended meanwhile: {resolves}); load {load()}")
        else:
            print(f"{hostile} hostile services ({mode}): the peer was listed {listed_at - began:.1f} s after it advertised "
                  f"(hostile searches ended meanwhile: {resolves}); load {load()}")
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


if __name__ == "__main__":
    sys.exit(main())
