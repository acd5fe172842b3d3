#!/usr/bin/env python3
"""The real program in test host a while the host's avahi-daemon goes and comes back: the
control interface and `twinhollowctl status` and `hosts` say that discovery is not running
while the daemon is away, and stop saying so once it is back.

usage: program_discovery_test.py PROGRAM CTL              (root namespace, in-testhosts.sh)
       program_discovery_test.py --inside PROGRAM CTL     (inside host a, with a session bus
                                                           and an X server)
The outer side stops and starts the daemon when the inner side asks, over the inner side's
standard input and output.
"""
import json
import os
import subprocess
import sys
import time

NOT_RUNNING = "Discovery is not running."
BOUND = 15.0


def fail(message):
    print("FAIL:", message, flush=True)
    sys.exit(1)


def inside(program, ctl):
    def run_ctl(*args):
        return subprocess.run([ctl, *args], capture_output=True, text=True, timeout=20)

    def status():
        r = run_ctl("--json", "status")
        return json.loads(r.stdout) if r.returncode == 0 else None

    def wait_running(want, what):
        end = time.monotonic() + BOUND
        while time.monotonic() < end:
            s = status()
            if s is not None and s.get("discoveryRunning") is want:
                return
            time.sleep(0.1)
        fail("timed out waiting for " + what + "; last status: " + str(status()))

    def step(request, expect):
        print(request, flush=True)
        answer = sys.stdin.readline().strip()
        if answer != expect:
            fail("the lab answered %r to %r" % (answer, request))

    def check_texts(running):
        text = run_ctl("status").stdout
        if (NOT_RUNNING in text.splitlines()) == running:
            fail("status while discovery %s:\n%s" % ("runs" if running else "is away", text))
        hosts = run_ctl("hosts").stdout
        if (NOT_RUNNING in hosts) == running:
            fail("hosts while discovery %s: %s" % ("runs" if running else "is away", hosts))

    # The daemon is away before the program starts: that is known at once.
    step("stop", "stopped")
    program_process = subprocess.Popen([program, "--no-tray"], stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_running(False, "the program to report discovery not running at start")
        check_texts(False)

        step("start", "started")
        wait_running(True, "discovery to be reported running once the daemon came")
        check_texts(True)

        step("stop", "stopped")
        wait_running(False, "discovery to be reported gone with the daemon")
        check_texts(False)

        step("start", "started")
        wait_running(True, "discovery to be reported back with the daemon")
        if program_process.poll() is not None:
            fail("the program ended with %d" % program_process.returncode)
        print("PASS", flush=True)
    finally:
        if program_process.poll() is None:
            program_process.terminate()
            try:
                program_process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                program_process.kill()


def outside(program, ctl):
    lab = os.environ["TW_TESTHOSTS"]
    here = os.path.dirname(os.path.abspath(__file__))
    tools = os.path.join(here, "..", "tools")

    def avahi(action):
        subprocess.run(["bash", lab, "avahi", "a", action], check=True, timeout=30,
                       stdout=subprocess.DEVNULL)

    inner = subprocess.Popen(
        ["bash", lab, "exec", "a", os.path.join(tools, "with-session.sh"),
         os.path.join(tools, "with-xvfb.sh"), "python3", os.path.abspath(__file__), "--inside",
         program, ctl],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    passed = False
    try:
        for line in inner.stdout:
            line = line.strip()
            print("inside:", line, flush=True)
            if line in ("stop", "start"):
                avahi(line)
                inner.stdin.write(line + "ped\n" if line == "stop" else "started\n")
                inner.stdin.flush()
            elif line == "PASS":
                passed = True
        inner.wait(timeout=30)
    finally:
        if inner.poll() is None:
            inner.terminate()
        avahi("start")
    if not passed or inner.returncode != 0:
        fail("the inside part ended with %s" % inner.returncode)
    print("PASS")


if __name__ == "__main__":
    if sys.argv[1] == "--inside":
        inside(sys.argv[2], sys.argv[3])
    else:
        outside(sys.argv[1], sys.argv[2])
