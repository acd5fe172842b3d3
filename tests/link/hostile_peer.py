#!/usr/bin/env python3
"""A machine on the network without any key, for the two-test-host run.

  hostile_peer.py flood HOST PORT SOURCE IDLE TRICKLE SECONDS
      keeps IDLE silent connections and TRICKLE ones that send a byte a second open from the
      address SOURCE, opening a new one for each the target closes; every second prints
      "HELD <open now> OPENED <so far>", at the end
      "DONE max=<most open at once> opened=<n> closed=<n>"
  hostile_peer.py bare HOST PORT SOURCE COUNT
      COUNT connections that close at once and COUNT that send one byte and close;
      prints "DONE bare=<n> onebyte=<n>"
  hostile_peer.py stall HOST PORT SOURCE
      sends the start of a ClientHello and waits; prints "CLOSED <ms>" when the target closes
      the connection (or "OPEN" after 20 s)

Every loop is bounded in count and in time. Talks only to the address it is given, which the
test takes from inside its own network namespaces.
"""
import errno
import resource
import selectors
import socket
import sys
import time

MAX_OPENED = 600_000  # new connections per run, whatever the target does
PARTIAL_HELLO = bytes.fromhex("160301008001000078030300")


def connect(host, port, source, blocking=False):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((source, 0))
    if blocking:
        s.settimeout(5)
        s.connect((host, port))
        return s
    s.setblocking(False)
    try:
        s.connect((host, port))
    except BlockingIOError:
        pass
    return s


def flood(host, port, source, idle, trickle, seconds):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    sel = selectors.DefaultSelector()
    want = {"idle": idle, "trickle": trickle}
    have = {"idle": 0, "trickle": 0}
    opened = closed = most = 0
    end = time.monotonic() + seconds
    next_report = time.monotonic() + 1
    next_trickle = time.monotonic() + 1

    def open_one(kind):
        nonlocal opened
        try:
            s = connect(host, port, source)
        except OSError:
            return False
        opened += 1
        have[kind] += 1
        sel.register(s, selectors.EVENT_READ, kind)
        return True

    while time.monotonic() < end:
        for kind in ("idle", "trickle"):
            # A bounded burst per turn, so that reading what closed keeps up.
            burst = 0
            while have[kind] < want[kind] and opened < MAX_OPENED and burst < 200:
                if not open_one(kind):
                    break
                burst += 1
        held = have["idle"] + have["trickle"]
        most = max(most, held)
        for key, _ in sel.select(timeout=0.05):
            s = key.fileobj
            try:
                data = s.recv(4096)
            except (ConnectionError, OSError) as e:
                data = b"" if not isinstance(e, BlockingIOError) else None
            if data == b"":
                sel.unregister(s)
                s.close()
                have[key.data] -= 1
                closed += 1
        now = time.monotonic()
        if now >= next_trickle:
            next_trickle = now + 1
            for key in list(sel.get_map().values()):
                if key.data == "trickle":
                    try:
                        key.fileobj.send(b"\x16")
                    except OSError:
                        pass
        if now >= next_report:
            next_report = now + 1
            print(f"HELD {have['idle'] + have['trickle']} OPENED {opened}", flush=True)
    print(f"DONE max={most} opened={opened} closed={closed}", flush=True)
    for key in list(sel.get_map().values()):
        key.fileobj.close()


def bare(host, port, source, count):
    done_bare = done_one = 0
    end = time.monotonic() + 30
    for _ in range(count):
        if time.monotonic() > end:
            break
        try:
            s = connect(host, port, source, blocking=True)
            s.close()
            done_bare += 1
            s = connect(host, port, source, blocking=True)
            s.send(b"x")
            s.close()
            done_one += 1
        except OSError as e:
            if e.errno not in (errno.ECONNRESET, errno.EPIPE):
                raise
    print(f"DONE bare={done_bare} onebyte={done_one}", flush=True)


def stall(host, port, source):
    s = connect(host, port, source, blocking=True)
    s.send(PARTIAL_HELLO)
    start = time.monotonic()
    s.settimeout(20)
    try:
        while s.recv(4096):
            pass
        print(f"CLOSED {int((time.monotonic() - start) * 1000)}", flush=True)
    except socket.timeout:
        print("OPEN", flush=True)
    except OSError:
        print(f"CLOSED {int((time.monotonic() - start) * 1000)}", flush=True)


def main(argv):
    mode = argv[1] if len(argv) > 1 else ""
    if mode == "flood" and len(argv) == 8:
        flood(argv[2], int(argv[3]), argv[4], int(argv[5]), int(argv[6]), float(argv[7]))
    elif mode == "bare" and len(argv) == 6:
        bare(argv[2], int(argv[3]), argv[4], int(argv[5]))
    elif mode == "stall" and len(argv) == 5:
        stall(argv[2], int(argv[3]), argv[4])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
