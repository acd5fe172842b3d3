#!/usr/bin/env python3
"""The real program's tray icon and panel, inside a test host with its own Xvfb, session bus
and keyring (so its discovery stays inside the host's network namespace).

The icon docks in trayer; a click opens the panel window, a second click closes it, a click
on another window closes it; a second start of the program opens the first one's panel and
ends at once.

usage: program_test.py PROGRAM
"""
import subprocess
import sys
import time

program = sys.argv[1]
started = []


def start(args):
    p = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    started.append(p)
    return p


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True,
                          timeout=10).stdout.split()


def wait_for(predicate, what, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    fail("timed out waiting for " + what)


def windows():
    """Visible windows of the program: (id, x, y, w, h)."""
    out = []
    for w in xdotool("search", "--onlyvisible", "--class", "^twinhollow$"):
        g = subprocess.run(["xdotool", "getwindowgeometry", "--shell", w], capture_output=True,
                           text=True).stdout
        v = dict(line.split("=", 1) for line in g.split() if "=" in line)
        if "WIDTH" in v:
            out.append((w, int(v["X"]), int(v["Y"]), int(v["WIDTH"]), int(v["HEIGHT"])))
    return out


def icon():
    return next((w for w in windows() if w[3] < 64 and w[4] < 64), None)


def panel():
    return next((w for w in windows() if w[3] == 314), None)


def main():
    start(["openbox", "--sm-disable"])
    wait_for(lambda: "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                   capture_output=True, text=True).stdout,
             "openbox")
    start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "60",
           "--height", "32", "--SetDockType", "true"])
    start(["xmessage", "-geometry", "300x120+100+400", "another window"])
    first = start([program])

    def settled_icon():
        # The tray host may still move the icon while it lays out.
        first = icon()
        if not first:
            return None
        time.sleep(0.3)
        return first if icon() == first else None

    _, ix, iy, iw, ih = wait_for(settled_icon, "the icon to dock")
    cx, cy = ix + iw // 2, iy + ih // 2

    def click_icon():
        subprocess.run(["xdotool", "mousemove", str(cx), str(cy), "click", "1"], timeout=10)

    click_icon()
    _, px, py, pw, ph = wait_for(panel, "the panel to open")
    if py < iy + ih or px < 0 or px + pw > 1280 or py + ph > 800:
        fail("panel at %d,%d %dx%d is not below the icon inside the screen" % (px, py, pw, ph))

    time.sleep(0.6)
    click_icon()
    wait_for(lambda: panel() is None, "a second click to close the panel")

    time.sleep(0.6)
    click_icon()
    wait_for(panel, "the panel to open again")
    time.sleep(0.3)
    subprocess.run(["xdotool", "mousemove", "250", "460", "click", "1"], timeout=10)
    wait_for(lambda: panel() is None, "a click on another window to close the panel")

    second = subprocess.run([program], timeout=15, capture_output=True)
    if second.returncode != 0:
        fail("the second start ended with %d" % second.returncode)
    wait_for(panel, "the second start to open the first one's panel")
    if first.poll() is not None:
        fail("the first program ended")
    print("PASS")


try:
    main()
finally:
    for p in reversed(started):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
