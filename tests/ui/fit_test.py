"""The panel on a short or scaled screen (run under with-xvfb.sh --screen WxH, at the scale of
QT_SCALE_FACTOR): the tallest paired panel, opened from the tray icon at the top of the screen,
is 314 wide and lies below the icon, clear of it, inside the screen.

usage: fit_test.py HARNESS MOCK_QML
"""
import json
import os

import tray_test as t


def main():
    scale = float(os.environ.get("QT_SCALE_FACTOR", "1"))
    t.start(["openbox", "--sm-disable"])
    t.wait_for(lambda: t.subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                        capture_output=True, text=True).stdout.find("window id") >= 0,
               "openbox")
    h = t.Harness()
    h.expect("icon separate")
    t.start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "60",
             "--height", "32", "--SetDockType", "true", "--SetPartialStrut", "true"])

    def docked():
        g = tuple(map(int, h.ask("geometry", "tray")))
        return g if g[2] > 0 and g[3] > 0 else None
    tx, ty, tw, th = t.wait_for(docked, "the icon to dock")
    # The tallest panel: paired, both permissions missing, a notice.
    for line in ["set peer " + json.dumps({"id": "p1", "name": "Studio"}), "set linkState connected",
                 "set hasAccessibility false", "set hasInputMonitoring false",
                 "set notice A shortcut is already used by another program."]:
        h.send(line)
    width, height = map(int, t.xdotool("getdisplaygeometry").split())
    sw, sh = round(width / scale), round(height / scale)

    def settled_panel():
        h.send("geometry")
        h.expect("tray")
        return tuple(map(int, h.expect("panel").split()[1:]))
    t.xdotool("mousemove", int((tx + tw / 2) * scale), int((ty + th / 2) * scale), "click", "1")
    h.expect("panel open")
    t.wait_for(lambda: t.xdotool("search", "--onlyvisible", "--name", "^Twinhollow$"), "the panel")
    px, py, pw, ph = settled_panel()
    print("screen %dx%d at %gx: icon %d,%d %dx%d, panel %d,%d %dx%d"
          % (sw, sh, scale, tx, ty, tw, th, px, py, pw, ph))
    if pw != 314:
        t.fail("panel is %d wide" % pw)
    if py < ty + th + 4:
        t.fail("panel at y %d covers the icon (bottom %d) or its gap" % (py, ty + th))
    if px < 0 or px + pw > sw or py + ph > sh:
        t.fail("panel at %d,%d %dx%d is outside the %dx%d screen" % (px, py, pw, ph, sw, sh))
    print("PASS")


try:
    main()
finally:
    t.stop_started()
