#!/usr/bin/env python3
"""The real program's tray icon and panel, inside a test host with its own Xvfb, session bus
and keyring (so its discovery stays inside the host's network namespace).

The icon docks in trayer; a click opens the panel window, a second click closes it, a click
on another window closes it; a second start of the program opens the first one's panel and
ends at once. Qt Quick and the panel module are loaded only when the panel first opens.

A copy of the program with no panel module where an installed one has it (<prefix>/lib/
twinhollow beside <prefix>/bin) says so on standard error when the panel is asked for, and its
tray menu still works: it quits from there. With the module put there, the copy opens its panel
from it.

usage: program_test.py PROGRAM
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

program = sys.argv[1]
started = []


def start(args, stderr=subprocess.DEVNULL):
    p = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=stderr)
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


def mapped(p, name):
    """Whether the process has a file whose name contains `name` mapped."""
    with open("/proc/%d/maps" % p.pid) as maps:
        return name in maps.read()


def settled_icon():
    # The tray host may still move the icon while it lays out.
    first = icon()
    if not first:
        return None
    time.sleep(0.3)
    return first if icon() == first else None


def stop(p):
    p.terminate()
    try:
        p.wait(timeout=10)
    except subprocess.TimeoutExpired:
        fail("the program did not end on SIGTERM")


def without_module(scratch):
    """A copy of the program where its module is not: the tray works on without a panel."""
    bin_dir = os.path.join(scratch, "bin")
    os.makedirs(bin_dir)
    copy = os.path.join(bin_dir, "twinhollow")
    shutil.copy2(program, copy)
    missing = os.path.join(scratch, "lib", "twinhollow", "twinhollow-panel.so")
    log_path = os.path.join(scratch, "stderr")
    with open(log_path, "w") as log:
        p = start([copy], stderr=log)

    def log_text():
        with open(log_path) as f:
            return f.read()

    _, ix, iy, iw, ih = wait_for(settled_icon, "the copy's icon to dock")
    cx, cy = ix + iw // 2, iy + ih // 2
    subprocess.run(["xdotool", "mousemove", str(cx), str(cy), "click", "1"], timeout=10)
    warning = "the panel cannot be loaded from " + missing + ": "
    wait_for(lambda: warning in log_text(), "the warning naming " + missing)
    if "No such file" not in log_text():
        fail("the warning does not give the loader's reason: " + log_text())
    # A second request is refused quietly; the program goes on.
    subprocess.run(["xdotool", "mousemove", str(cx), str(cy), "click", "1"], timeout=10)
    time.sleep(0.5)
    if log_text().count(warning) != 1:
        fail("the warning came more than once: " + log_text())
    if p.poll() is not None or panel():
        fail("without its module the program ended or showed a panel")

    # The menu's last entry is Quit.
    subprocess.run(["xdotool", "mousemove", str(cx), str(cy), "click", "3"], timeout=10)
    wait_for(lambda: len(windows()) > 1, "the tray menu")
    subprocess.run(["xdotool", "key", "Up", "Return"], timeout=10)
    try:
        status = p.wait(timeout=10)
    except subprocess.TimeoutExpired:
        fail("Quit in the tray menu did not end the program")
    if status != 0:
        fail("the program without its module ended with %d: %s" % (status, log_text()))


def installed(scratch):
    """The copy again, with the module where the installed program looks for it."""
    copy = os.path.join(scratch, "bin", "twinhollow")
    module = os.path.join(scratch, "lib", "twinhollow", "twinhollow-panel.so")
    os.makedirs(os.path.dirname(module))
    shutil.copy2(os.path.join(os.path.dirname(program), "twinhollow-panel.so"), module)
    p = start([copy])
    _, ix, iy, iw, ih = wait_for(settled_icon, "the installed copy's icon to dock")
    subprocess.run(["xdotool", "mousemove", str(ix + iw // 2), str(iy + ih // 2), "click", "1"],
                   timeout=10)
    wait_for(panel, "the installed copy's panel to open")
    if not mapped(p, module):
        fail("the installed copy's panel does not come from " + module)
    stop(p)


def main():
    start(["openbox", "--sm-disable"])
    wait_for(lambda: "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                   capture_output=True, text=True).stdout,
             "openbox")
    start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "60",
           "--height", "32", "--SetDockType", "true"])
    start(["xmessage", "-geometry", "300x120+100+400", "another window"])
    first = start([program])

    _, ix, iy, iw, ih = wait_for(settled_icon, "the icon to dock")
    for library in ("twinhollow-panel.so", "libQt6Quick.so", "libQt6Qml.so"):
        if mapped(first, library):
            fail(library + " is loaded before the panel is opened")
    cx, cy = ix + iw // 2, iy + ih // 2

    def click_icon():
        subprocess.run(["xdotool", "mousemove", str(cx), str(cy), "click", "1"], timeout=10)

    click_icon()
    _, px, py, pw, ph = wait_for(panel, "the panel to open")
    if not mapped(first, "twinhollow-panel.so"):
        fail("the panel opened without its module")
    # Drawn by Qt Quick's software renderer: no GL driver comes with the panel and stays.
    for library in ("libGLX_mesa", "_dri.so", "libLLVM"):
        if mapped(first, library):
            fail(library + " is loaded with the panel")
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
    stop(first)

    with tempfile.TemporaryDirectory() as scratch:
        without_module(scratch)
        installed(scratch)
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
