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

The other modes give every hostile service a host and a silent address of its own, and all of them
the same DEAD silent on-link addresses in TXT ip4; two genuine peers are published last, a
favourite of the browsing side (stored with its address) named "Favourite", and a stranger.
"own-address" stops there; "name-copies" names the hostile services "Favourite (2)" and on,
"fp-copies" gives them the favourite's fingerprint, "both-copies" does both.

    bench_dnssd_flood.py INSTANCE_BINARY [hostile=2000] [limit seconds=150] [MODE] [cache entries=16384]

Prints the time from the peers' server start (which starts their advertising) to the browsing
side's "Verified" line for each, the HELLOs it sent, with the load and the daemons' cache size
(avahi's default is 4096), and the browsing side's resident memory and descriptors before, during
and after the flood.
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
NS = {"a": f"{PREFIX}a", "b": f"{PREFIX}b", "c": f"{PREFIX}c", "d": f"{PREFIX}d"}
# Where each daemon listens: the browsing side on its bridge, the others on their veth.
IFACE = {"a": f"{PREFIX}br", "b": f"{PREFIX}b0", "c": f"{PREFIX}c0", "d": f"{PREFIX}d0"}
# One /16, so that thousands of hostile hosts each have an on-link address of their own.
IP = {"a": "198.18.51.1", "b": "198.18.51.2", "c": "198.18.51.3", "d": "198.18.51.4"}
SILENT = "198.18.51.99"  # no host: a probe there waits for its time-out
DEAD = ",".join(f"198.18.60.{i}" for i in range(1, 20))  # silent too, named by every hostile service


PORT = 41301
TYPE = "_ostrel-velvane._tcp"
MODES = ("one-host", "host-each", "own-address", "name-copies", "fp-copies", "both-copies")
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
count, host, silent, kind, mode = int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6]
dead, favourite_fp = sys.argv[7], sys.argv[8]
each = mode != "one-host"
own = mode not in ("one-host", "host-each")  # a silent address per host, and the shared dead ones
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
    address = "198.18.%d.%d" % (100 + i // 250, i % 250 + 1) if own else silent
    if each:
        group.AddAddress(dbus.Int32(-1), dbus.Int32(0), dbus.UInt32(no_reverse), named, address, timeout=wait)
    fp = favourite_fp if mode in ("fp-copies", "both-copies") else "%040x" % (0xbad0000 + i)
    name = "Favourite (%d)" % (i + 2) if mode in ("name-copies", "both-copies") else "Hostile %d" % i
    txt = [b"v=Q10", ("fp=" + fp).encode(), ("ip4=" + (dead if own else silent)).encode()]
    group.AddService(dbus.Int32(-1), dbus.Int32(0), dbus.UInt32(0), name, kind, "", named,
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
    global CACHE_ENTRIES
    CACHE_ENTRIES = int(sys.argv[5]) if len(sys.argv) > 5 else CACHE_ENTRIES
    if mode not in MODES:
        print(f"unknown mode {mode!r}: one of {', '.join(MODES)}", file=sys.stderr)
        return 2
    # The older layouts have one peer, a stranger; the others a favourite and a stranger.
    two = mode not in ("one-host", "host-each")
    sides = "abcd" if two else "abc"
    global folder
    folder = tempfile.mkdtemp(prefix="vvdf-")
    try:
        for side in sides:
            sh("ip", "netns", "add", NS[side])
            sh("ip", "-n", NS[side], "link", "set", "lo", "up")
        sh("ip", "-n", NS["a"], "link", "add", IFACE["a"], "type", "bridge")
        for side in sides[1:]:
            sh("ip", "link", "add", f"{PREFIX}a{side}", "netns", NS["a"], "type", "veth", "peer", "name", IFACE[side],
               "netns", NS[side])
            sh("ip", "-n", NS["a"], "link", "set", f"{PREFIX}a{side}", "master", IFACE["a"], "up")
        for side in sides:
            sh("ip", "-n", NS[side], "addr", "add", IP[side] + "/16", "dev", IFACE[side])
            sh("ip", "-n", NS[side], "link", "set", IFACE[side], "up")
        runtime = os.path.join(folder, "xdg")
        os.makedirs(runtime, mode=0o700)
        identities = os.path.join(folder, "identities")
        os.makedirs(identities, mode=0o700)

        def instance(side, which, name, *favourite, bus_address=None, **extra):
            env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=bus_address or bus[side], AVAHI_COMPAT_NOWARN="1",
                       QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime, VV_INSTANCE_IDENTITIES=identities,
                       **extra)
            return start([binary, "--instance", str(which), IP[side], name, str(PORT), *favourite], env=env,
                         ns=NS[side], log=f"instance-{side}.log")

        favourite_fp = "-"
        if two:
            # The favourite's identity first, for the copies: an instance without a daemon to reach.
            first = instance("b", 1, "Favourite", bus_address="unix:path=/nonexistent")
            said = read_until(first, "FINGERPRINT ", 60)
            while "\n" not in said.split("FINGERPRINT ", 1)[1]:
                said += read_until(first, "\n", 10)
            favourite_fp = said.split("FINGERPRINT ", 1)[1].split()[0]
            first.stdin.close()
            try:
                first.wait(30)
            except subprocess.TimeoutExpired:
                first.kill()
                first.wait()
        bus = {side: daemons(side) for side in sides}

        if hostile:
            flood = start([sys.executable, "-c", FLOOD, bus["c"], str(hostile), "vvdf-flood.local", SILENT, TYPE,
                           mode, DEAD, favourite_fp],
                          ns=NS["c"])
            started = time.monotonic()
            read_until(flood, "published", 900)
            print(f"{hostile} hostile services ({mode}) published in {time.monotonic() - started:.0f} s", flush=True)
        browser = instance("a", 0, "Desk A", *(("1", IP["b"]) if two else ()))
        lines = read_until(browser, "LOG [mDNS] Browsing", 60)
        before = usage(browser.pid)  # "ip netns exec" execs the instance: the same pid
        if hostile:
            # The flood reaches the browsing side first: the peers come last of all.
            lines += drain([browser], 10)
        # Counted in the process log: the network log the instance prints stops growing once full.
        hellos_before = lines.count("[Network] [TCP] Sending /HELLO to")
        peers = {"b": instance("b", 1, "Favourite" if two else "Desk B", VV_INSTANCE_ADVERTISE_ONLY="1")}
        if two:
            peers["d"] = instance("d", 2, "Desk D", VV_INSTANCE_ADVERTISE_ONLY="1")
        # From their server start on, which starts their advertising: the identity is not DNS-SD's.
        peer_seen = {}
        for side, peer in peers.items():
            peer_seen[side] = read_until(peer, "SERVING", 60, also=browser)
        began = time.monotonic()
        verified, known, verified_at = {}, {}, {}
        for side in peers:
            # The process log's copy of a line may come before the network log's.
            verified[side] = re.compile(rf"\[mDNS\] Verified .* at {re.escape(IP[side])}:{PORT}$", re.M)
            # Taken as listed already: something other than its own probe put the peer in the list.
            known[side] = re.compile(rf"\[mDNS\] Using known endpoint .* at {re.escape(IP[side])}:{PORT}$", re.M)
        seen = lines + "".join(also_seen)

        def check(now):
            for side in peers:
                if side not in verified_at and (verified[side].search(seen) or known[side].search(seen)):
                    verified_at[side] = now

        check(began)
        peak = before
        next_sample = began
        end = began + limit
        while time.monotonic() < end and len(verified_at) < len(peers):
            outs = [browser.stdout] + [p.stdout for p in peers.values()]
            r, _, _ = select.select(outs, [], [], 0.2)
            for side, peer in peers.items():
                if peer.stdout in r:
                    peer_seen[side] += os.read(peer.stdout.fileno(), 65536).decode(errors="replace")
            if browser.stdout in r:
                chunk = os.read(browser.stdout.fileno(), 65536).decode(errors="replace")
                if not chunk:
                    break
                seen += chunk
                check(time.monotonic())
            if time.monotonic() >= next_sample:
                now = usage(browser.pid)
                peak = (max(peak[0], now[0]), max(peak[1], now[1]))
                next_sample += 1
        after = usage(browser.pid)
        peak = (max(peak[0], after[0]), max(peak[1], after[1]))
        # A peer listed just at the limit has its "Verified" line still on the way.
        seen += drain([browser], 1)
        resolves = seen.count("[Network] [mDNS] Could not verify any endpoint for ")
        hellos = seen.count("[Network] [TCP] Sending /HELLO to") - hellos_before
        if os.environ.get("VV_BENCH_VERBOSE"):
            print(seen[-3000:], f"(browser exit {browser.poll()})")
            with open(os.path.join(folder, "browser.out"), "w") as f:
                f.write(seen)
        # Anything else that listed a peer would make the figure no DNS-SD figure.
        for side, peer in peers.items():
            listed = f"LISTED {IP[side]} {PORT} "
            if "LOG [mDNS] Browsing" in peer_seen[side] or known[side].search(seen) or \
                    listed in seen and not verified[side].search(seen):
                print(f"peer {side} browsed or was listed by another path: the figure is void", file=sys.stderr)
                return 1
        head = f"{hostile} hostile services ({mode}, daemon cache-entries-max={CACHE_ENTRIES}): "
        results = []
        for side in peers:
            who = {"b": "the favourite" if two else "the peer", "d": "the stranger"}[side]
            if side not in verified_at:
                results.append(f"{who} was not verified within {limit:.0f} s")
            else:
                results.append(f"{who} was verified {verified_at[side] - began:.1f} s after its server start")
        print(head + "; ".join(results) + f" (HELLOs meanwhile: {hellos}; searches that found nothing: "
              f"{resolves}); load {load()}")
        withdrawn = ""
        if hostile:
            # The flood's client gone, its daemon withdraws the services: the browsing side lets go.
            flood.stdin.close()
            flood.wait(60)
            drain([browser, *peers.values()], 10)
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
