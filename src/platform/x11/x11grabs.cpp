#include <QObject>

// Before the X11 headers, which define Status.
#include "core/logging.h"

#include "x11grabs.h"

#include "input/inputevent.h"
#include "x11connection.h"
#include "x11devices.h"
#include "x11keytable.h"
#include "x11xi2.h"

#include <algorithm>
#include <initializer_list>

namespace tw {

namespace {

// An asynchronous active grab of one device for these events; returns the server's answer.
Status grabDevice(Display* dpy, Window root, int device, std::initializer_list<int> events) {
    std::vector<unsigned char> bits = x11::maskBits(events);
    XIEventMask mask = x11::eventMask(device, bits);
    return XIGrabDevice(dpy, device, root, CurrentTime, None, XIGrabModeAsync, XIGrabModeAsync,
                        False, &mask);
}

unsigned xModifiersOf(std::uint64_t flags) {
    unsigned mods = 0;
    if (flags & EventFlag::shift)
        mods |= ShiftMask;
    if (flags & EventFlag::control)
        mods |= ControlMask;
    if (flags & EventFlag::option)
        mods |= Mod1Mask;
    if (flags & EventFlag::command)
        mods |= Mod4Mask;
    return mods;
}

// The modifier set with each Lock and NumLock variant, so a shortcut works whatever is locked.
struct LockVariants {
    XIGrabModifiers mods[4];
    explicit LockVariants(unsigned xModifiers) {
        const unsigned locks[4] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
        for (int i = 0; i < 4; ++i)
            mods[i] = {static_cast<int>(xModifiers | locks[i]), 0};
    }
};

} // namespace

X11Grabs::X11Grabs(X11Connection& connection, const X11Devices& devices)
    : connection_(connection), devices_(devices) {}

X11Grabs::~X11Grabs() {
    releaseShortcutGrabs();
    Display* dpy = connection_.display();
    if (keyboardGrabbed_)
        XIUngrabDevice(dpy, devices_.masterKeyboard, CurrentTime);
    if (pointerGrabbed_)
        XIUngrabDevice(dpy, devices_.masterPointer, CurrentTime);
}

void X11Grabs::start() {
    started_ = true;
    applyShortcutGrabs();
    applyActiveGrabs();
}

void X11Grabs::setShortcuts(const std::vector<Hotkey>& shortcuts) {
    shortcuts_ = shortcuts;
    if (started_)
        applyShortcutGrabs();
}

void X11Grabs::retryShortcuts() {
    if (started_)
        applyShortcutGrabs();
}

void X11Grabs::ungrabShortcut(const ShortcutGrab& grab) {
    LockVariants variants(grab.xModifiers);
    XIUngrabKeycode(connection_.display(), devices_.masterKeyboard, grab.xKeycode,
                    connection_.root(), 4, variants.mods);
}

void X11Grabs::releaseShortcutGrabs() {
    for (const ShortcutGrab& grab : grabs_)
        ungrabShortcut(grab);
    grabs_.clear();
}

void X11Grabs::applyShortcutGrabs() {
    Display* dpy = connection_.display();
    const Window root = connection_.root();
    std::vector<ShortcutGrab> wanted;
    for (const Hotkey& hotkey : shortcuts_) {
        if (const auto xKeycode = X11KeyTable::toXKeycode(hotkey.keyCode))
            wanted.push_back({*xKeycode, xModifiersOf(hotkey.modifiers)});
    }
    // A grab still wanted is kept, never let go and taken again: in between, its key would
    // reach the focused window, and another program could take the combination.
    std::vector<ShortcutGrab> kept;
    for (const ShortcutGrab& grab : grabs_) {
        if (std::find(wanted.cbegin(), wanted.cend(), grab) != wanted.cend())
            kept.push_back(grab);
        else
            ungrabShortcut(grab);
    }
    grabs_ = std::move(kept);
    std::vector<Hotkey> refused;
    std::vector<unsigned char> bits = x11::maskBits({XI_KeyPress, XI_KeyRelease});
    for (const Hotkey& hotkey : shortcuts_) {
        const auto xKeycode = X11KeyTable::toXKeycode(hotkey.keyCode);
        if (!xKeycode) {
            refused.push_back(hotkey);
            continue;
        }
        const ShortcutGrab grab{*xKeycode, xModifiersOf(hotkey.modifiers)};
        if (std::find(grabs_.cbegin(), grabs_.cend(), grab) != grabs_.cend())
            continue;
        LockVariants variants(grab.xModifiers);
        XIEventMask mask = x11::eventMask(devices_.masterKeyboard, bits);
        // Grab on the real master keyboard: on the all-masters pseudo device the server applies
        // the two grab modes the other way round.
        const int failed =
            XIGrabKeycode(dpy, devices_.masterKeyboard, *xKeycode, root, XIGrabModeSync,
                          XIGrabModeAsync, False, &mask, 4, variants.mods);
        if (failed > 0) {
            refused.push_back(hotkey);
            // Keep none of the variants, so a retry starts clean.
            ungrabShortcut(grab);
            continue;
        }
        grabs_.push_back(grab);
    }
    // Released grabs must be gone before anyone else tries to take them.
    XSync(dpy, False);
    connection_.scheduleDrain();
    const bool changed = refused != refused_;
    refused_ = std::move(refused);
    if (changed && !refused_.empty()) // how many, not which
        qCWarning(lcInput) << refused_.size() << "shortcut grab(s) refused";
    if (changed && onRefusedChanged_)
        onRefusedChanged_();
}

void X11Grabs::setRecording(bool recording) {
    recording_ = recording;
    if (started_)
        applyActiveGrabs();
}

void X11Grabs::setRemote(bool remote) {
    remote_ = remote;
    if (started_)
        applyActiveGrabs();
}

bool X11Grabs::grabKeyboard() {
    // The raw events of the keyboards still come through their own selection.
    return grabDevice(connection_.display(), connection_.root(), devices_.masterKeyboard,
                      {XI_KeyPress, XI_KeyRelease}) == GrabSuccess;
}

void X11Grabs::applyActiveGrabs() {
    Display* dpy = connection_.display();
    const bool wantKeyboard = recording_ || remote_;
    if (wantKeyboard && !keyboardGrabbed_) {
        keyboardGrabbed_ = grabKeyboard();
        if (!keyboardGrabbed_)
            qCWarning(lcInput) << "keyboard grab refused; another program holds it";
    } else if (!wantKeyboard && keyboardGrabbed_) {
        XIUngrabDevice(dpy, devices_.masterKeyboard, CurrentTime);
        keyboardGrabbed_ = false;
    }

    if (remote_ && !pointerGrabbed_) {
        // The grabbing client gets raw motion only through the grab's own mask.
        pointerGrabbed_ =
            grabDevice(dpy, connection_.root(), devices_.masterPointer,
                       {XI_ButtonPress, XI_ButtonRelease, XI_Motion, XI_RawMotion}) == GrabSuccess;
        if (!pointerGrabbed_)
            qCWarning(lcInput) << "pointer grab refused; another program holds it";
        if (onPointerGrabbed_)
            onPointerGrabbed_();
    } else if (!remote_ && pointerGrabbed_) {
        XIUngrabDevice(dpy, devices_.masterPointer, CurrentTime);
        pointerGrabbed_ = false;
    }
    // Either one refused leaves remote mode half made: keys to the peer, the mouse local.
    remoteGrabRefused_ = remote_ && (!keyboardGrabbed_ || !pointerGrabbed_);
    XSync(dpy, False);
    connection_.scheduleDrain();
}

bool X11Grabs::secureInputEnabled() {
    if (remote_) {
        if (!keyboardGrabbed_ || !pointerGrabbed_)
            applyActiveGrabs();
        return remoteGrabRefused_;
    }
    if (keyboardGrabbed_)
        return false;
    // A password prompt or a lock screen holds the keyboard; a trial grab shows it.
    if (!devices_.haveXi22 || devices_.masterKeyboard == 0)
        return false;
    Display* dpy = connection_.display();
    const Status status =
        grabDevice(dpy, connection_.root(), devices_.masterKeyboard, {XI_KeyPress});
    if (status == GrabSuccess)
        XIUngrabDevice(dpy, devices_.masterKeyboard, CurrentTime);
    XSync(dpy, False);
    connection_.scheduleDrain();
    return status == AlreadyGrabbed || status == GrabFrozen;
}

void X11Grabs::releaseFrozenKeyboard(int deviceId, bool replay, Time time) {
    XIAllowEvents(connection_.display(), deviceId, replay ? XIReplayDevice : XIAsyncDevice, time);
    connection_.flushLater();
}

} // namespace tw
