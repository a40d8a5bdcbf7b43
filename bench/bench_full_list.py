#!/usr/bin/python3
"""A favourite that starts while strangers fill the nearby list, between two network namespaces this
script makes (root only), each with an avahi-daemon on a private bus. The listing side and the
favourite are whole instances wired as the program wires them (the instance helper of
tst_dnssd_instances, the listing side with the favourite stored); 512 strangers, each with a
certificate of its own on an address of its own, say HELLO to the listing side and answer its
checks, until its list is full. Then the favourite starts.

    bench_full_list.py INSTANCE_BINARY [strangers=512] [limit seconds=120]

Prints whether and when the favourite is listed after it advertised, with the load.
"""

import os
import select
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_dnssd_flood import (IFACE, NS, PORT, VETH, also_seen, daemons, load, read_until, sh,  # noqa: E402
                               start, teardown)

IP = {"a": "198.18.53.1", "b": "198.18.53.2"}
IFACE.update(VETH)  # two namespaces on one veth pair

STRANGERS = r"""
import asyncio, datetime, hashlib, json, ssl, sys, os
from cryptography import x509
from cryptography.x509.oid import NameOID
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec

count, target, port, folder = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]

def address(i):
    return "198.18.%d.%d" % (60 + i // 250, i % 250 + 1)

def identity(i):
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Stranger %d" % i)])
    now = datetime.datetime.utcnow()
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
            .serial_number(i + 1).not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=30)).sign(key, hashes.SHA256()))
    der = cert.public_bytes(serialization.Encoding.DER)
    certfile, keyfile = os.path.join(folder, "s%d.crt" % i), os.path.join(folder, "s%d.key" % i)
    with open(certfile, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(keyfile, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(certfile, keyfile)
    cctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    cctx.check_hostname = False
    cctx.verify_mode = ssl.CERT_NONE
    cctx.load_cert_chain(certfile, keyfile)
    return ctx, cctx, hashlib.sha1(der).hexdigest()

def dto(i, fp):
    return json.dumps({"alias": "Stranger %d" % i, "deviceModel": None, "deviceType": None, "fingerprint": fp,
                       "port": port, "version": "Q10", "macAddresses": None, "allowedPowerActions": 0,
                       "allowWakeOnLan": False}).encode()

async def serve(reader, writer, body):
    try:
        head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 10)
        length = 0
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":", 1)[1])
        if length:
            await reader.readexactly(length)
        writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
                     b"Connection: close\r\n\r\n" % len(body) + body)
        await writer.drain()
    except Exception:
        pass
    writer.close()

async def hello(i, cctx, body):
    for attempt in range(5):
        try:
            reader, writer = await asyncio.open_connection(target, port, ssl=cctx, local_addr=(address(i), 0))
            writer.write(b"POST /ostrel/remote/hello HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: application/json\r\n"
                         b"Content-Length: %d\r\nConnection: close\r\n\r\n" % (target.encode(), port, len(body)) + body)
            await writer.drain()
            answer = await asyncio.wait_for(reader.read(), 20)
            writer.close()
            if answer.startswith(b"HTTP/1.1 200"):
                return True
        except Exception:
            pass
        await asyncio.sleep(2)
    return False

async def main():
    made = [identity(i) for i in range(count)]
    for i, (ctx, _, fp) in enumerate(made):
        body = dto(i, fp)
        await asyncio.start_server(lambda r, w, body=body: serve(r, w, body), address(i), port, ssl=ctx)
    print("serving", count, flush=True)
    answered = 0
    for start in range(0, count, 16):
        done = await asyncio.gather(*(hello(i, made[i][1], dto(i, made[i][2])) for i in range(start, min(count, start + 16))))
        answered += sum(done)
    print("greeted", answered, flush=True)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)

asyncio.run(main())
"""


def main():
    if os.geteuid() != 0:
        print("bench_full_list makes network namespaces and needs root", file=sys.stderr)
        return 2
    binary = sys.argv[1]
    strangers = int(sys.argv[2]) if len(sys.argv) > 2 else 512
    limit = float(sys.argv[3]) if len(sys.argv) > 3 else 120
    folder = tempfile.mkdtemp(prefix="vvfl-")
    try:
        for side in "ab":
            sh("ip", "netns", "add", NS[side])
            sh("ip", "-n", NS[side], "link", "set", "lo", "up")
        sh("ip", "link", "add", VETH["a"], "netns", NS["a"], "type", "veth", "peer", "name", VETH["b"], "netns", NS["b"])
        for side in "ab":
            sh("ip", "-n", NS[side], "addr", "add", IP[side] + "/16", "dev", VETH[side])
            sh("ip", "-n", NS[side], "link", "set", VETH[side], "up")
        for i in range(strangers):
            sh("ip", "-n", NS["b"], "addr", "add", "198.18.%d.%d/32" % (60 + i // 250, i % 250 + 1), "dev", VETH["b"])
        bus = {side: daemons(side, folder) for side in "ab"}
        runtime = os.path.join(folder, "xdg")
        os.makedirs(runtime, mode=0o700)
        # Both instances must hold the same favourite identity: each process would make its own.
        identities = os.path.join(folder, "identities")
        os.makedirs(identities, mode=0o700)

        def instance(side, which, name, *extra):
            env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=bus[side], AVAHI_COMPAT_NOWARN="1",
                       QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime, VV_INSTANCE_IDENTITIES=identities)
            return start([binary, "--instance", str(which), IP[side], name, str(PORT), *extra], env=env, ns=NS[side])

        lister = instance("a", 0, "Desk A", "1", IP["b"])
        seen = read_until(lister, "LOG [mDNS] Browsing", 60)
        os.makedirs(os.path.join(folder, "strangers"))
        crowd = start([sys.executable, "-c", STRANGERS, str(strangers), IP["a"], str(PORT),
                       os.path.join(folder, "strangers")], ns=NS["b"], errors=None)
        end = time.monotonic() + 300
        greeted = ""
        while "greeted" not in greeted and time.monotonic() < end:
            r, _, _ = select.select([lister.stdout, crowd.stdout], [], [], 0.2)
            if lister.stdout in r:
                seen += os.read(lister.stdout.fileno(), 1 << 20).decode(errors="replace")
            if crowd.stdout in r:
                greeted += os.read(crowd.stdout.fileno(), 4096).decode()
        discovered = seen.count("LOG [TCP] Discovered Stranger")
        print(f"strangers: {greeted.strip().splitlines()[-1] if greeted else 'none'}; the list discovered "
              f"{discovered}; load {load()}")
        favourite = instance("b", 1, "Desk B")
        first = read_until(favourite, "FINGERPRINT ", 60, also=lister)
        began = time.monotonic()
        fp = first.split("FINGERPRINT ", 1)[1].split()[0]
        wanted = f"LISTED {IP['b']} {PORT} {fp}"
        tail = "".join(also_seen)[-200000:]
        listed_at = began if wanted in tail else None
        while time.monotonic() < began + limit and listed_at is None:
            r, _, _ = select.select([lister.stdout, favourite.stdout, crowd.stdout], [], [], 0.2)
            for out in (favourite.stdout, crowd.stdout):
                if out in r:
                    os.read(out.fileno(), 1 << 20)
            if lister.stdout in r:
                chunk = os.read(lister.stdout.fileno(), 1 << 20).decode(errors="replace")
                tail = (tail + chunk)[-200000:]
                seen_now = tail
                if wanted in seen_now:
                    listed_at = time.monotonic()
        made_room = [l for l in tail.splitlines() if "to make room for" in l or "Refused" in l]
        if listed_at is None:
            print(f"the favourite was not listed within {limit:.0f} s of its start; load {load()}")
        else:
            print(f"the favourite was listed {listed_at - began:.1f} s after it started; load {load()}")
        for line in made_room[-3:]:
            print("  " + line)
        return 0
    finally:
        teardown()


if __name__ == "__main__":
    sys.exit(main())
