#!/usr/bin/env python3
"""The tray icon and its panel on a real X server (run under with-xvfb.sh).

Starts openbox (for focus), then the tray harness, then trayer (the tray host); clicks the docked
icon with xdotool and checks that the panel opens below it, that a second click and a click on
another window close it, and that the docked picture changes with the control mode.

usage: tray_test.py HARNESS MOCK_QML
"""
import os
import queue
import subprocess
import sys
import threading
import time

harness_path, mock_qml = sys.argv[1], sys.argv[2]
started = []


def start(args, **kw):
    p = subprocess.Popen(args, stdin=kw.get("stdin", subprocess.DEVNULL),
                         stdout=kw.get("stdout", subprocess.DEVNULL), stderr=kw.get("stderr", subprocess.DEVNULL),
                         text=True)
    started.append(p)
    return p


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True,
                          timeout=10).stdout.strip()


def wait_for(predicate, what, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    fail("timed out waiting for " + what)


class Harness:
    def __init__(self):
        self.p = start([harness_path, mock_qml], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                       stderr=None)  # the harness's warnings go to the test log
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            self.lines.put(line.strip())

    def send(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()

    def expect(self, wanted, timeout=5.0):
        """Waits for a line starting with `wanted`; returns it."""
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                fail("expected '%s' from the harness" % wanted)
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if line.startswith(wanted):
                return line

    def ask(self, command, answer):
        self.send(command)
        return self.expect(answer).split()[1:]


def main():
    start(["openbox", "--sm-disable"])
    wait_for(lambda: subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                    capture_output=True, text=True).stdout.find("window id") >= 0,
             "openbox")
    other = start(["xmessage", "-geometry", "300x120+100+400", "another window"])

    # The tray host starts after the icon is shown, as when a panel restarts: it docks anyway.
    h = Harness()
    h.expect("icon separate")
    start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "60",
           "--height", "32", "--SetDockType", "true", "--SetPartialStrut", "true"])

    def mapped_icon_at(x, y):
        # The docked icon is a small mapped window of ours at the geometry Qt reports.
        for wid in xdotool("search", "--onlyvisible", "--class", "tw_trayharness").split():
            g = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid],
                               capture_output=True, text=True).stdout
            v = dict(line.split("=", 1) for line in g.split() if "=" in line)
            if v.get("X") == str(x) and v.get("Y") == str(y) and int(v.get("WIDTH", 999)) < 64:
                return True
        return False

    def docked():
        # Docked, mapped and settled: the tray host may still move the icon while it lays out.
        first = tuple(map(int, h.ask("geometry", "tray")))
        if first[2] <= 0 or first[3] <= 0 or not mapped_icon_at(first[0], first[1]):
            return None
        time.sleep(0.3)
        return first if tuple(map(int, h.ask("geometry", "tray"))) == first else None
    tx, ty, tw, th = wait_for(docked, "the icon to dock")
    cx, cy = tx + tw // 2, ty + th // 2

    def click_icon():
        xdotool("mousemove", cx, cy, "click", "1")

    def panel_windows():
        return xdotool("search", "--onlyvisible", "--name", "^Twinhollow$")

    # A click opens the panel below the icon, inside the screen.
    print("step: first click")
    before = h.ask("grab", "grab")[0]
    click_icon()
    h.expect("panel open")
    wait_for(panel_windows, "a visible panel window")
    h.send("geometry")
    h.expect("tray")
    px, py, pw, ph = map(int, h.expect("panel").split()[1:])
    if pw != 314:
        fail("panel is %d wide" % pw)
    if py < ty + th or px < 0 or px + pw > 1280 or py + ph > 800:
        fail("panel at %d,%d %dx%d is not below the icon inside the screen" % (px, py, pw, ph))

    # A second click closes it.
    print("step: second click")
    time.sleep(0.6)
    click_icon()
    h.expect("panel closed")
    wait_for(lambda: not panel_windows(), "the panel window to go")

    # A click on another window closes it too.
    print("step: click on another window")
    time.sleep(0.6)
    click_icon()
    h.expect("panel open")
    wait_for(panel_windows, "a visible panel window")
    time.sleep(0.3)
    xdotool("mousemove", 250, 460, "click", "1")
    h.expect("panel closed")

    # The docked picture follows the mode.
    print("step: mode changes")
    h.send("set controlMode peer")
    h.expect("icon peer")
    peer = wait_for(lambda: (lambda g: g if g != before else None)(h.ask("grab", "grab")[0]),
                    "the docked picture to change for peer")
    h.send("set controlMode thisMac")
    h.expect("icon thisMac")
    wait_for(lambda: (lambda g: g if g not in (before, peer) else None)(h.ask("grab", "grab")[0]),
             "the docked picture to change for thisMac")
    h.send("set controlMode separate")
    h.expect("icon separate")
    wait_for(lambda: h.ask("grab", "grab")[0] == before, "the separate picture to return")

    # Ending with the panel open and focused: its window goes down with the program, cleanly.
    print("step: end with the panel open")
    time.sleep(0.6)
    click_icon()
    h.expect("panel open")
    panel = wait_for(panel_windows, "a visible panel window").split()[0]
    wait_for(lambda: xdotool("getactivewindow") == panel, "the panel to take the focus")
    h.p.stdin.close()
    try:
        code = h.p.wait(timeout=15)
    except subprocess.TimeoutExpired:
        fail("the harness did not end with its panel open")
    if code != 0:
        fail("the harness ended with status %d with its panel open" % code)
    print("PASS")


try:
    main()
finally:
    for p in reversed(started):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(timeout=3)
            except subprocess.TimeoutExpired:
                p.kill()
