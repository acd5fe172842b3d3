#!/usr/bin/env python3
"""A desktop portal for tests, on the session bus it is started on: the RemoteDesktop and
GlobalShortcuts interfaces with their Request and Session objects, answering as a test tells
it through org.twinhollow.test.ScriptedPortal, and keeping a log of every call it received.

Like the real portal, it sends a request's Response before the method's reply, so a client
that subscribes late misses it.

scriptedportal.py [--remote-desktop-version N] [--global-shortcuts-version N]
A version of 0 leaves that interface out."""

import argparse
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
REMOTE = "org.freedesktop.portal.RemoteDesktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
CONTROL = "org.twinhollow.test.ScriptedPortal"


def plain(value):
    """D-Bus values as JSON ones."""
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Double, float)):
        return float(value)
    if isinstance(value, (dbus.Int32, dbus.UInt32, dbus.Int64, dbus.UInt64, dbus.Byte, int)):
        return int(value)
    return str(value)


def sender_part(sender):
    return sender.lstrip(":").replace(".", "_")


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, response, results):
        pass


class Session(dbus.service.Object):
    def __init__(self, portal, conn, path, kind):
        super().__init__(conn, path)
        self.portal = portal
        self.path = path
        self.kind = kind
        self.options = {}
        self.shortcuts = []

    @dbus.service.method("org.freedesktop.portal.Session", in_signature="", out_signature="")
    def Close(self):
        self.portal.log("Session.Close", [self.path])
        self.portal.drop(self)

    @dbus.service.signal("org.freedesktop.portal.Session", signature="a{sv}")
    def Closed(self, details):
        pass


class GlobalShortcutsPart(dbus.service.Object):
    """The GlobalShortcuts methods; a base of Portal, since dbus-python finds a method of the
    same name on another interface (CreateSession) only further up the class tree."""

    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o",
                         sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        return self.create(SHORTCUTS, "gs", options, sender)


    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o",
                         sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent, options, sender=None):
        self.log("gs.BindShortcuts", [session, shortcuts, parent, options])
        response = self.answer("gs.BindShortcuts")
        results = {}
        chosen = self.sessions.get(str(session))
        if response == 0 and chosen is not None:
            chosen.shortcuts = [str(s[0]) for s in shortcuts]
            bound = []
            for shortcut_id, props in shortcuts:
                trigger = self.triggers.get(str(shortcut_id),
                                            str(props.get("preferred_trigger", "")))
                bound.append(dbus.Struct(
                    (shortcut_id, dbus.Dictionary(
                        {"description": props.get("description", ""),
                         "trigger_description": dbus.String(trigger)}, signature="sv"))))
            results["shortcuts"] = dbus.Array(bound, signature="(sa{sv})")
        return self.respond(sender, options, response, results)

    @dbus.service.method(SHORTCUTS, in_signature="osa{sv}", out_signature="")
    def ConfigureShortcuts(self, session, parent, options):
        self.log("gs.ConfigureShortcuts", [session, parent, options])

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(SHORTCUTS, signature="oa(sa{sv})")
    def ShortcutsChanged(self, session, shortcuts):
        pass


class Portal(GlobalShortcutsPart):
    def __init__(self, conn, versions):
        super().__init__(conn, PATH)
        self.conn = conn
        self.versions = versions
        self.calls = []
        self.answers = {}
        self.sessions = {}
        self.tokens = set()
        self.issued = 0
        self.dialogs = 0
        self.triggers = {}

    def log(self, method, args):
        self.calls.append({"method": method, "args": plain(args)})

    def drop(self, session):
        self.sessions.pop(session.path, None)
        session.remove_from_connection()

    def respond(self, sender, options, response, results):
        path = "%s/request/%s/%s" % (PATH, sender_part(sender), options["handle_token"])
        request = Request(self.conn, path)
        request.Response(dbus.UInt32(response), dbus.Dictionary(results, signature="sv"))
        request.remove_from_connection()
        return dbus.ObjectPath(path)

    def answer(self, method):
        return self.answers.get(method, 0)

    def require(self, interface):
        if not self.versions.get(interface):
            raise dbus.exceptions.DBusException(
                "No such interface " + interface,
                name="org.freedesktop.DBus.Error.UnknownMethod")

    def create(self, interface, kind, options, sender):
        self.require(interface)
        self.log(kind + ".CreateSession", [options])
        response = self.answer(kind + ".CreateSession")
        results = {}
        if response == 0:
            path = "%s/session/%s/%s" % (PATH, sender_part(sender),
                                         options["session_handle_token"])
            self.sessions[path] = Session(self, self.conn, path, kind)
            results["session_handle"] = dbus.String(path)
        return self.respond(sender, options, response, results)

    # ---- properties

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        self.require(interface)
        if name != "version":
            raise dbus.exceptions.DBusException(
                name, name="org.freedesktop.DBus.Error.UnknownProperty")
        return dbus.UInt32(self.versions[interface], variant_level=1)

    # ---- RemoteDesktop

    @dbus.service.method(REMOTE, in_signature="a{sv}", out_signature="o",
                         sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        return self.create(REMOTE, "rd", options, sender)

    @dbus.service.method(REMOTE, in_signature="oa{sv}", out_signature="o",
                         sender_keyword="sender")
    def SelectDevices(self, session, options, sender=None):
        self.log("rd.SelectDevices", [session, options])
        response = self.answer("rd.SelectDevices")
        if response == 0 and str(session) in self.sessions:
            self.sessions[str(session)].options = dict(options)
        return self.respond(sender, options, response, {})

    @dbus.service.method(REMOTE, in_signature="osa{sv}", out_signature="o",
                         sender_keyword="sender")
    def Start(self, session, parent, options, sender=None):
        self.log("rd.Start", [session, parent, options])
        chosen = self.sessions.get(str(session))
        if chosen is None:
            return self.respond(sender, options, 2, {})
        token = str(chosen.options.get("restore_token", ""))
        if token and token in self.tokens:
            self.tokens.discard(token)
            response = 0
        else:
            self.dialogs += 1
            response = self.answer("rd.Start")
        results = {}
        if response == 0:
            results["devices"] = dbus.UInt32(chosen.options.get("types", 0))
            if self.versions[REMOTE] >= 2 and int(chosen.options.get("persist_mode", 0)) == 2:
                self.issued += 1
                issued = "consent-%d" % self.issued
                self.tokens.add(issued)
                results["restore_token"] = dbus.String(issued)
        return self.respond(sender, options, response, results)

    def notified(self, method, session, options, args):
        if str(session) not in self.sessions:
            raise dbus.exceptions.DBusException(
                "no such session", name="org.freedesktop.DBus.Error.AccessDenied")
        self.log("rd." + method, [options] + list(args))

    @dbus.service.method(REMOTE, in_signature="oa{sv}iu", out_signature="")
    def NotifyKeyboardKeycode(self, session, options, keycode, state):
        self.notified("NotifyKeyboardKeycode", session, options, [keycode, state])

    @dbus.service.method(REMOTE, in_signature="oa{sv}iu", out_signature="")
    def NotifyPointerButton(self, session, options, button, state):
        self.notified("NotifyPointerButton", session, options, [button, state])

    @dbus.service.method(REMOTE, in_signature="oa{sv}dd", out_signature="")
    def NotifyPointerMotion(self, session, options, dx, dy):
        self.notified("NotifyPointerMotion", session, options, [dx, dy])

    @dbus.service.method(REMOTE, in_signature="oa{sv}dd", out_signature="")
    def NotifyPointerAxis(self, session, options, dx, dy):
        self.notified("NotifyPointerAxis", session, options, [dx, dy])

    @dbus.service.method(REMOTE, in_signature="oa{sv}ui", out_signature="")
    def NotifyPointerAxisDiscrete(self, session, options, axis, steps):
        self.notified("NotifyPointerAxisDiscrete", session, options, [axis, steps])

    # ---- the test's controls

    @dbus.service.method(CONTROL, in_signature="su", out_signature="")
    def SetAnswer(self, method, response):
        self.answers[str(method)] = int(response)

    @dbus.service.method(CONTROL, in_signature="ss", out_signature="")
    def SetTrigger(self, shortcut_id, trigger):
        self.triggers[str(shortcut_id)] = str(trigger)

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def AnnounceTriggers(self):
        """Tells every shortcuts session its triggers, as after the user changed them."""
        for session in self.sessions.values():
            if session.kind != "gs":
                continue
            shortcuts = [dbus.Struct((i, dbus.Dictionary(
                {"trigger_description": dbus.String(self.triggers.get(i, ""))},
                signature="sv"))) for i in session.shortcuts]
            self.ShortcutsChanged(dbus.ObjectPath(session.path),
                                  dbus.Array(shortcuts, signature="(sa{sv})"))

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def CloseSessions(self):
        for session in list(self.sessions.values()):
            session.Closed(dbus.Dictionary({}, signature="sv"))
            self.drop(session)

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def Activate(self, shortcut_id):
        for session in self.sessions.values():
            if session.kind == "gs" and shortcut_id in session.shortcuts:
                self.Activated(dbus.ObjectPath(session.path), shortcut_id, dbus.UInt64(1),
                               dbus.Dictionary({}, signature="sv"))

    @dbus.service.method(CONTROL, in_signature="", out_signature="s")
    def Calls(self):
        return json.dumps(self.calls)

    @dbus.service.method(CONTROL, in_signature="", out_signature="u")
    def Dialogs(self):
        return self.dialogs

    @dbus.service.method(CONTROL, in_signature="", out_signature="u")
    def OpenSessions(self):
        return len(self.sessions)

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def Reset(self):
        self.calls = []
        self.answers = {}
        self.triggers = {}
        self.dialogs = 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--remote-desktop-version", type=int, default=2)
    parser.add_argument("--global-shortcuts-version", type=int, default=1)
    args = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    conn = dbus.SessionBus()
    portal = Portal(conn, {REMOTE: args.remote_desktop_version,
                           SHORTCUTS: args.global_shortcuts_version})
    name = dbus.service.BusName(BUS_NAME, conn, do_not_queue=True)
    print("ready", flush=True)
    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_HUP | GLib.IO_IN, lambda *a: loop.quit())
    loop.run()
    del name, portal


if __name__ == "__main__":
    main()
