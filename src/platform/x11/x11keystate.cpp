#include <QObject>

#include "x11keystate.h"

#include "x11connection.h"
#include "x11xcbxkb.h"
#include "x11xi2.h"

#include <X11/XKBlib.h>

#include <vector>

namespace tw {

namespace {

// Sequence numbers wrap at 32 bits on the wire.
bool before(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(a - b) < 0;
}

} // namespace

X11KeyState::X11KeyState(X11Connection& connection, const X11Devices& devices)
    : connection_(connection), devices_(devices) {}

void X11KeyState::start(const XIDeviceInfo* devices, int count) {
    Display* dpy = connection_.display();
    std::vector<unsigned char> bits = x11::maskBits({XI_HierarchyChanged});
    XIEventMask mask = x11::eventMask(XIAllDevices, bits);
    XISelectEvents(dpy, connection_.root(), &mask, 1);
    selectKeyboards(devices, count);
    char keymap[32];
    XQueryKeymap(dpy, keymap);
    for (int k = 0; k < 256; ++k)
        keysDown_[static_cast<size_t>(k)] = (keymap[k / 8] >> (k % 8)) & 1;

    // Lock changes come as events, so no event has to ask the server for Caps Lock.
    int xkbOpcode = 0;
    int xkbError = 0;
    int xkbMajor = XkbMajorVersion;
    int xkbMinor = XkbMinorVersion;
    if (XkbQueryExtension(dpy, &xkbOpcode, &xkbEventBase_, &xkbError, &xkbMajor, &xkbMinor) &&
        XkbSelectEventDetails(dpy, XkbUseCoreKbd, XkbStateNotify, XkbModifierLockMask,
                              XkbModifierLockMask)) {
        readLockState();
    } else {
        xkbEventBase_ = -1;
    }
}

void X11KeyState::selectKeyboards(const XIDeviceInfo* devices, int count) {
    // Selected on the masters, every key this program posts would come back as an event to
    // read; so each keyboard but the XTest one is selected on its own.
    std::set<int> wanted;
    for (int i = 0; i < count; ++i) {
        if (devices[i].use == XISlaveKeyboard && devices[i].deviceid != devices_.xtestKeyboard)
            wanted.insert(devices[i].deviceid);
    }
    std::vector<unsigned char> keys = x11::maskBits({XI_RawKeyPress, XI_RawKeyRelease});
    std::vector<unsigned char> none = x11::maskBits({});
    std::vector<XIEventMask> masks;
    for (int id : wanted) {
        if (!rawKeyboards_.contains(id))
            masks.push_back(x11::eventMask(id, keys));
    }
    // A keyboard that left a master (or left altogether) keeps no selection.
    for (int id : rawKeyboards_) {
        if (!wanted.contains(id)) {
            for (int i = 0; i < count; ++i) {
                if (devices[i].deviceid == id)
                    masks.push_back(x11::eventMask(id, none));
            }
        }
    }
    if (!masks.empty())
        XISelectEvents(connection_.display(), connection_.root(), masks.data(),
                       static_cast<int>(masks.size()));
    rawKeyboards_ = std::move(wanted);
}

void X11KeyState::refreshKeyboards() {
    int count = 0;
    x11::DeviceInfoList devices(XIQueryDevice(connection_.display(), XIAllDevices, &count));
    if (!devices)
        return;
    selectKeyboards(devices.get(), count);
    connection_.flushLater();
    connection_.scheduleDrain();
}

void X11KeyState::setKey(int xKeycode, bool down) {
    if (xKeycode >= 0 && xKeycode < 256)
        keysDown_[static_cast<size_t>(xKeycode)] = down;
}

bool X11KeyState::capsLocked() {
    if (xkbEventBase_ < 0 || lockUncertain_)
        readLockState();
    return lockedMods_ & LockMask;
}

void X11KeyState::lockMayChange(std::uint32_t serial) {
    lockUncertain_ = true;
    lockToggleSerial_ = serial;
}

void X11KeyState::handleXkbEvent(const xcb_generic_event_t* event) {
    // Every XKB event comes with the one event code and names its kind in its second byte.
    const auto* state = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event);
    const std::uint32_t serial = event->full_sequence;
    if (state->xkbType != XCB_XKB_STATE_NOTIFY || before(serial, lockFloorSerial_))
        return;
    lockedMods_ = state->lockedMods;
    if (!before(serial, lockToggleSerial_))
        lockUncertain_ = false;
}

void X11KeyState::readLockState() {
    Display* dpy = connection_.display();
    lockFloorSerial_ = static_cast<std::uint32_t>(XNextRequest(dpy));
    XkbStateRec state;
    lockedMods_ = XkbGetState(dpy, XkbUseCoreKbd, &state) == Success ? state.locked_mods : 0;
    lockUncertain_ = false;
    connection_.scheduleDrain();
}

} // namespace tw
