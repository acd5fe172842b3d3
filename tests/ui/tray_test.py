#!/usr/bin/env python3
"""The tray icon and its panel on a real X server (run under with-xvfb.sh).

Starts openbox (for focus), then the tray harness, then trayer (the tray host); clicks the docked
icon with xdotool and checks that the panel opens below it, that a second click and a click on
another window close it, and that the docked picture changes with the control mode. A right
click shows the tray menu: "Open panel" and "Quit", with the three modes between them while
paired (chosen through the state, enabled only while connected).

With --no-host there is no tray host at all: the harness says so once on standard error and
opens the panel as a normal window, which stays open when another window takes the focus;
asking again (a second start) shows it again.

usage: tray_test.py [--no-host] HARNESS MOCK_QML
"""
import os
import queue
import subprocess
import sys
import threading
import time

no_host = "--no-host" in sys.argv[1:]
harness_path, mock_qml = [a for a in sys.argv[1:] if a != "--no-host"][:2]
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
    def __init__(self, *options):
        # The harness's warnings go to the test log, and are kept for the checks.
        self.p = start([harness_path, *options, mock_qml], stdin=subprocess.PIPE,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lines = queue.Queue()
        self.errors = []
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._read_errors, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            self.lines.put(line.strip())

    def _read_errors(self):
        for line in self.p.stderr:
            sys.stderr.write(line)
            self.errors.append(line.strip())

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

    def window_at(geometry):
        gx, gy, gw, gh = geometry
        for wid in xdotool("search", "--onlyvisible", "--class", "tw_trayharness").split():
            g = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid],
                               capture_output=True, text=True).stdout
            v = dict(line.split("=", 1) for line in g.split() if "=" in line)
            if tuple(v.get(k) for k in ("X", "Y", "WIDTH", "HEIGHT")) == tuple(map(str, geometry)):
                return True
        return False

    def open_menu():
        """Right-clicks the icon; returns {text: (x, y, w, h, enabled, checked)} of the menu."""
        time.sleep(0.6)
        xdotool("mousemove", cx, cy, "click", "3")
        h.expect("menu shown")
        h.send("menu")
        geometry = tuple(map(int, h.expect("menu ").split()[1:5]))
        items = {}
        while True:
            line = h.expect("")
            if line == "menu end":
                break
            if line.startswith("item "):
                w = line.split(" ", 7)
                items[w[7]] = tuple(map(int, w[1:7]))
        wait_for(lambda: window_at(geometry), "the menu window")
        return items

    def choose(items, text):
        x, y, w, hh = items[text][:4]
        xdotool("mousemove", x + w // 2, y + hh // 2)
        time.sleep(0.2)
        xdotool("click", "1")
        h.expect("menu hidden")

    def close_menu():
        xdotool("key", "Escape")
        h.expect("menu hidden")

    print("step: menu while unpaired")
    items = open_menu()
    if list(items) != ["Open panel", "Quit"]:
        fail("unpaired menu: %s" % list(items))
    close_menu()

    print("step: menu while paired and connected")
    h.send('set peer {"id": "a1b2", "name": "Studio"}')
    h.send("set linkState connected")
    items = open_menu()
    if list(items) != ["Open panel", "Separate", "This Mac", "Studio", "Quit"]:
        fail("paired menu: %s" % list(items))
    if [items[t][4:] for t in ("Separate", "This Mac", "Studio")] != [(1, 1), (1, 0), (1, 0)]:
        fail("modes in the menu (enabled, checked): %s" % items)
    choose(items, "Studio")
    h.expect("call setControlMode peer")
    h.expect("icon peer")
    items = open_menu()
    if [items[t][5] for t in ("Separate", "This Mac", "Studio")] != [0, 0, 1]:
        fail("the checked mode does not follow the state: %s" % items)
    choose(items, "Separate")
    h.expect("call setControlMode separate")
    h.expect("icon separate")
    # "This Mac" only asks the other computer: the check stays where the state is.
    choose(open_menu(), "This Mac")
    h.expect("call setControlMode thisMac")
    items = open_menu()
    if [items[t][5] for t in ("Separate", "This Mac", "Studio")] != [1, 0, 0]:
        fail("a requested mode shows as chosen: %s" % items)
    close_menu()

    print("step: modes disabled while the link is down")
    h.send("set linkState searching")
    items = open_menu()
    if [items[t][4] for t in ("Separate", "This Mac", "Studio")] != [0, 0, 0]:
        fail("modes enabled while searching: %s" % items)
    close_menu()

    print("step: menu opens the panel")
    items = open_menu()
    choose(items, "Open panel")
    h.expect("panel open")
    wait_for(panel_windows, "a visible panel window")
    time.sleep(0.6)
    click_icon()
    h.expect("panel closed")
    wait_for(lambda: not panel_windows(), "the panel window to go")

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

    # "Quit" in the menu ends the program.
    print("step: quit from the menu")
    h = Harness()
    h.expect("icon separate")
    tx, ty, tw, th = wait_for(docked, "the icon to dock again")
    cx, cy = tx + tw // 2, ty + th // 2
    choose(open_menu(), "Quit")
    try:
        code = h.p.wait(timeout=15)
    except subprocess.TimeoutExpired:
        fail("the harness did not end on Quit")
    if code != 0:
        fail("the harness ended with status %d on Quit" % code)
    print("PASS")


def main_no_host():
    start(["openbox", "--sm-disable"])
    wait_for(lambda: subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                    capture_output=True, text=True).stdout.find("window id") >= 0,
             "openbox")
    start(["xmessage", "-geometry", "300x120+20+20", "another window"])
    other = wait_for(lambda: xdotool("search", "--onlyvisible", "--name", "^xmessage$"),
                     "the other window").split()[0]

    def panel_window():
        return xdotool("search", "--onlyvisible", "--name", "^Twinhollow$")

    def told():
        return [e for e in h.errors if "no system tray" in e]

    print("step: no tray host")
    h = Harness("--tray-wait", "300")
    h.expect("icon separate")
    h.expect("panel open")
    h.expect("panel window")
    panel = wait_for(panel_window, "the panel as a window").split()[0]
    wait_for(told, "the program to say that there is no tray")
    # A normal window in the middle of the screen, framed by the window manager.
    frame = subprocess.run(["xprop", "-id", panel, "_NET_FRAME_EXTENTS"], capture_output=True,
                           text=True).stdout
    if "= 0, 0, 0, 0" in frame or "=" not in frame:
        fail("the panel window has no frame: %s" % frame.strip())
    h.send("geometry")
    px, py, pw, ph = map(int, h.expect("panel").split()[1:])
    if pw != 314 or abs((px + pw // 2) - 640) > 2:
        fail("the panel window is at %d,%d %dx%d, not in the middle" % (px, py, pw, ph))

    print("step: another window takes the focus; the panel stays")
    xdotool("windowactivate", other)
    wait_for(lambda: xdotool("getactivewindow") == other, "the other window to take the focus")
    time.sleep(0.5)
    if not panel_window():
        fail("the panel window closed when it lost the focus")

    print("step: closed by the window manager, shown again by a second start")
    # Asked of the window manager itself, as its close button does: a key sent for it could
    # reach openbox before openbox takes the panel for its focused window.
    subprocess.run(["wmctrl", "-i", "-c", panel], check=True, timeout=10)
    h.expect("panel closed")
    h.send("open")
    h.expect("panel open")
    h.expect("panel window")
    wait_for(panel_window, "the panel as a window again")
    if len(told()) != 1:
        fail("said %d times that there is no tray" % len(told()))

    # No menu and no icon to click: Quit is in the panel (the panel tests cover it).
    h.p.stdin.close()
    if h.p.wait(timeout=15) != 0:
        fail("the harness ended with status %d" % h.p.returncode)
    print("PASS")


def stop_started():
    for p in reversed(started):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(timeout=3)
            except subprocess.TimeoutExpired:
                p.kill()


# fit_test.py borrows the helpers above.
if __name__ == "__main__":
    try:
        main_no_host() if no_host else main()
    finally:
        stop_started()
