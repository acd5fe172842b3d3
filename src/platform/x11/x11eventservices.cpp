#include <QAbstractEventDispatcher>
#include <QSocketNotifier>

#include "core/logging.h"

#include "x11eventservices.h"
#include "x11keytable.h"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/XI2proto.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/xtestproto.h>
#include <sys/uio.h>
#include <xcb/xcbext.h>
// The XKB header names a member `explicit`; Qt's own XCB code includes it the same way.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>

namespace tw {

namespace {

// Xlib's default handler ends the process; a refused request must not.
int ignoreXErrors(Display*, XErrorEvent*) {
    return 0;
}

std::vector<unsigned char> maskBits(std::initializer_list<int> events) {
    std::vector<unsigned char> bits(XIMaskLen(XI_LASTEVENT), 0);
    for (int event : events)
        XISetMask(bits.data(), event);
    return bits;
}

XIEventMask eventMask(int device, std::vector<unsigned char>& bits) {
    XIEventMask mask;
    mask.deviceid = device;
    mask.mask_len = static_cast<int>(bits.size());
    mask.mask = bits.data();
    return mask;
}

// An asynchronous active grab of one device for these events; returns the server's answer.
Status grabDevice(Display* dpy, Window root, int device, std::initializer_list<int> events) {
    std::vector<unsigned char> bits = maskBits(events);
    XIEventMask mask = eventMask(device, bits);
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

std::uint32_t buttonType(std::int64_t button, bool press) {
    if (button == 0)
        return press ? EventType::leftMouseDown : EventType::leftMouseUp;
    if (button == 1)
        return press ? EventType::rightMouseDown : EventType::rightMouseUp;
    return press ? EventType::otherMouseDown : EventType::otherMouseUp;
}

// More clicks than this in one event are no wheel but garbage.
constexpr double maxScrollLines = 1000;

// Sequence numbers wrap at 32 bits on the wire.
bool before(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(a - b) < 0;
}

double fromFp1616(std::int32_t v) {
    return v / 65536.0;
}

double fromFp3232(const FP3232& v) {
    return v.integral + v.frac / 4294967296.0;
}

// The valuators set in a mask of maskWords words at `at`, each followed in order by its FP3232
// value; false when the event is too short for them.
bool readValuators(const unsigned char* wire, size_t size, size_t at, size_t maskWords,
                   std::map<int, double>& out) {
    const size_t maskBytes = maskWords * 4;
    if (at + maskBytes > size)
        return false;
    const unsigned char* mask = wire + at;
    size_t value = at + maskBytes;
    for (size_t bit = 0; bit < maskBytes * 8; ++bit) {
        if (!(mask[bit / 8] & (1u << (bit % 8))))
            continue;
        if (value + sizeof(FP3232) > size)
            return false;
        FP3232 v;
        std::memcpy(&v, wire + value, sizeof v);
        out[static_cast<int>(bit)] = fromFp3232(v);
        value += sizeof(FP3232);
    }
    return true;
}

// An XInput 2 event in its wire form (the generic event with its trailing data right after
// the first 32 bytes); none when it is not one this program reads or it is malformed.
template <typename XiEvent>
std::optional<XiEvent> parseXiEvent(const unsigned char* wire, size_t size) {
    if (size < 32)
        return std::nullopt;
    std::uint16_t evtype = 0;
    std::memcpy(&evtype, wire + 8, sizeof evtype);
    XiEvent out;
    out.evtype = evtype;
    switch (evtype) {
    case XI_RawKeyPress:
    case XI_RawKeyRelease:
    case XI_RawMotion: {
        xXIRawEvent raw;
        static_assert(sizeof raw == 32);
        std::memcpy(&raw, wire, sizeof raw);
        out.deviceId = raw.deviceid;
        out.sourceId = raw.sourceid;
        out.detail = static_cast<int>(raw.detail);
        out.time = raw.time;
        out.flags = raw.flags;
        // The processed values come first, the raw ones after them.
        if (!readValuators(wire, size, sizeof raw, raw.valuators_len, out.valuators))
            return std::nullopt;
        return out;
    }
    case XI_KeyPress:
    case XI_KeyRelease:
    case XI_ButtonPress:
    case XI_ButtonRelease:
    case XI_Motion: {
        xXIDeviceEvent dev;
        if (size < sizeof dev)
            return std::nullopt;
        std::memcpy(&dev, wire, sizeof dev);
        out.deviceId = dev.deviceid;
        out.sourceId = dev.sourceid;
        out.detail = static_cast<int>(dev.detail);
        out.time = dev.time;
        out.rootX = fromFp1616(dev.root_x);
        out.rootY = fromFp1616(dev.root_y);
        out.flags = dev.flags;
        out.lockedMods = dev.mods.locked_mods;
        const size_t valuatorsAt = sizeof dev + size_t{dev.buttons_len} * 4;
        if (!readValuators(wire, size, valuatorsAt, dev.valuators_len, out.valuators))
            return std::nullopt;
        return out;
    }
    case XI_HierarchyChanged:
        return out;
    default:
        return std::nullopt;
    }
}

} // namespace

std::unique_ptr<X11EventServices> X11EventServices::open(const QByteArray& displayName,
                                                         Options options) {
    x11::DisplayHandle display(
        XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData()));
    if (!display)
        return nullptr;
    XSetEventQueueOwner(display.get(), XCBOwnsEventQueue);
    std::unique_ptr<X11EventServices> services(new X11EventServices(std::move(display), options));
    if (!services->setUp())
        return nullptr;
    return services;
}

X11EventServices::X11EventServices(x11::DisplayHandle display, Options options)
    : display_(std::move(display)), dpy_(display_.get()), conn_(XGetXCBConnection(dpy_)),
      options_(options) {}

X11EventServices::~X11EventServices() {
    dropBarriers();
    if (cursorHidden_)
        XFixesShowCursor(dpy_, root_);
    releaseShortcutGrabs();
    if (keyboardGrabbed_)
        XIUngrabDevice(dpy_, masterKeyboard_, CurrentTime);
    if (pointerGrabbed_)
        XIUngrabDevice(dpy_, masterPointer_, CurrentTime);
    for (std::uint8_t key : modifiersHeld_)
        fakeInput(KeyRelease, key);
    setPostedRepeatOff(false);
    XSync(dpy_, False);
}

bool X11EventServices::setUp() {
    XSetErrorHandler(ignoreXErrors);
    root_ = DefaultRootWindow(dpy_);

    int event = 0;
    int error = 0;
    if (XQueryExtension(dpy_, "XInputExtension", &xiOpcode_, &event, &error)) {
        int major = 2;
        int minor = 2;
        haveXi22_ = XIQueryVersion(dpy_, &major, &minor) == Success &&
                    (major > 2 || (major == 2 && minor >= 2));
    }
    int major = 0;
    int minor = 0;
    haveXTest_ = XTestQueryExtension(dpy_, &event, &error, &major, &minor) &&
                 XQueryExtension(dpy_, XTestExtensionName, &xtestOpcode_, &event, &error);
    haveXFixes_ = XFixesQueryExtension(dpy_, &event, &error);
    if (haveXFixes_) {
        int fixesMajor = 5;
        int fixesMinor = 0;
        haveBarriers_ = XFixesQueryVersion(dpy_, &fixesMajor, &fixesMinor) && fixesMajor >= 5;
    }
    if (XRRQueryExtension(dpy_, &event, &error) && XRRQueryVersion(dpy_, &major, &minor))
        haveRandr15_ = major > 1 || (major == 1 && minor >= 5);
    qCInfo(lcInput) << "X11 input: XInput 2.2" << haveXi22_ << "XTest" << haveXTest_ << "barriers"
                    << haveBarriers_ << "RandR 1.5" << haveRandr15_;
    if (!haveXi22_)
        return true;

    int count = 0;
    x11::DeviceInfoList devices(XIQueryDevice(dpy_, XIAllDevices, &count));
    // Without a client pointer of its own a client acts on the first master pointer.
    if (!XIGetClientPointer(dpy_, None, &masterPointer_) || masterPointer_ == 0) {
        for (int i = count - 1; i >= 0; --i) {
            if (devices.get()[i].use == XIMasterPointer)
                masterPointer_ = devices.get()[i].deviceid;
        }
    }
    for (int i = 0; i < count; ++i) {
        const XIDeviceInfo& d = devices.get()[i];
        if (d.deviceid == masterPointer_)
            masterKeyboard_ = d.attachment;
    }
    std::string pointerName;
    std::string keyboardName;
    for (int i = 0; i < count; ++i) {
        const XIDeviceInfo& d = devices.get()[i];
        if (d.deviceid == masterPointer_)
            pointerName = d.name;
        if (d.deviceid == masterKeyboard_)
            keyboardName = d.name;
    }
    // The XTest slaves the server made for these masters carry the events this program
    // posts; other XTest devices attached later are input like any other.
    auto xtestName = [](std::string name, const char* kind) {
        const auto at = name.rfind(kind);
        return at == std::string::npos ? std::string() : name.insert(at, "XTEST ");
    };
    const std::string xtestPointerName = xtestName(pointerName, "pointer");
    const std::string xtestKeyboardName = xtestName(keyboardName, "keyboard");
    for (int i = 0; i < count; ++i) {
        const XIDeviceInfo& d = devices.get()[i];
        if (d.use == XISlavePointer && d.name == xtestPointerName) {
            xtestPointer_ = d.deviceid;
            for (int c = 0; c < d.num_classes; ++c) {
                if (d.classes[c]->type == XIButtonClass)
                    xtestButtons_ = reinterpret_cast<XIButtonClassInfo*>(d.classes[c])->num_buttons;
            }
        }
        if (d.use == XISlaveKeyboard && d.name == xtestKeyboardName)
            xtestKeyboard_ = d.deviceid;
    }

    // A keyboard added later is selected as it comes.
    std::vector<unsigned char> bits = maskBits({XI_HierarchyChanged});
    XIEventMask mask = eventMask(XIAllDevices, bits);
    XISelectEvents(dpy_, root_, &mask, 1);
    selectKeyboards(devices.get(), count);
    char keymap[32];
    XQueryKeymap(dpy_, keymap);
    for (int k = 0; k < 256; ++k)
        keysDown_[static_cast<size_t>(k)] = (keymap[k / 8] >> (k % 8)) & 1;

    // Lock changes come as events, so no event has to ask the server for Caps Lock.
    int xkbOpcode = 0;
    int xkbError = 0;
    int xkbMajor = XkbMajorVersion;
    int xkbMinor = XkbMinorVersion;
    if (XkbQueryExtension(dpy_, &xkbOpcode, &xkbEventBase_, &xkbError, &xkbMajor, &xkbMinor) &&
        XkbSelectEventDetails(dpy_, XkbUseCoreKbd, XkbStateNotify, XkbModifierLockMask,
                              XkbModifierLockMask)) {
        readLockState();
    } else {
        xkbEventBase_ = -1;
    }

    // Keymaps are read through the display's own XCB connection; no second connection.
    if (xkb_x11_setup_xkb_extension(conn_, XKB_X11_MIN_MAJOR_XKB_VERSION,
                                    XKB_X11_MIN_MINOR_XKB_VERSION,
                                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr,
                                    nullptr, nullptr)) {
        xkbContext_.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
        xkbDevice_ = xkb_x11_get_core_keyboard_device_id(conn_);
    }
    setUpPostedRepeat();

    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(conn_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &X11EventServices::processPendingEvents);
    // Round trips and writes read events into the queue without making the socket readable.
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                &X11EventServices::beforeBlocking);
    XFlush(dpy_);
    return true;
}

void X11EventServices::selectKeyboards(const XIDeviceInfo* devices, int count) {
    // Raw key events keep the key state current, whoever has the focus. They are taken from
    // each keyboard but the XTest one this program posts through: selected on the masters, every
    // posted key would come back as an event to read.
    std::set<int> wanted;
    for (int i = 0; i < count; ++i) {
        if (devices[i].use == XISlaveKeyboard && devices[i].deviceid != xtestKeyboard_)
            wanted.insert(devices[i].deviceid);
    }
    std::vector<unsigned char> keys = maskBits({XI_RawKeyPress, XI_RawKeyRelease});
    std::vector<unsigned char> none = maskBits({});
    std::vector<XIEventMask> masks;
    for (int id : wanted) {
        if (!rawKeyboards_.contains(id))
            masks.push_back(eventMask(id, keys));
    }
    // A keyboard that left a master (or left altogether) keeps no selection.
    for (int id : rawKeyboards_) {
        if (!wanted.contains(id)) {
            for (int i = 0; i < count; ++i) {
                if (devices[i].deviceid == id)
                    masks.push_back(eventMask(id, none));
            }
        }
    }
    if (!masks.empty())
        XISelectEvents(dpy_, root_, masks.data(), static_cast<int>(masks.size()));
    rawKeyboards_ = std::move(wanted);
}

void X11EventServices::refreshKeyboards() {
    int count = 0;
    x11::DeviceInfoList devices(XIQueryDevice(dpy_, XIAllDevices, &count));
    if (!devices)
        return;
    selectKeyboards(devices.get(), count);
    flushLater();
    scheduleDrain();
}

bool X11EventServices::listenEventAccess() {
    return haveXi22_ && haveXTest_;
}

bool X11EventServices::accessibilityTrusted() {
    return haveXi22_ && haveXTest_;
}

bool X11EventServices::createTap(TapCallback callback) {
    if (tap_)
        return true;
    if (!haveXi22_ || !haveXTest_ || masterKeyboard_ == 0)
        return false;
    tap_ = std::move(callback);
    applyShortcutGrabs();
    applyActiveGrabs();
    return true;
}

void X11EventServices::setTapShortcuts(const std::vector<Hotkey>& shortcuts) {
    shortcuts_ = shortcuts;
    if (tap_)
        applyShortcutGrabs();
}

void X11EventServices::retryTapShortcuts() {
    if (tap_)
        applyShortcutGrabs();
}

void X11EventServices::ungrabShortcut(const ShortcutGrab& grab) {
    XIGrabModifiers mods[4];
    const unsigned locks[4] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
    for (int i = 0; i < 4; ++i)
        mods[i] = {static_cast<int>(grab.xModifiers | locks[i]), 0};
    XIUngrabKeycode(dpy_, masterKeyboard_, grab.xKeycode, root_, 4, mods);
}

void X11EventServices::releaseShortcutGrabs() {
    for (const ShortcutGrab& grab : grabs_)
        ungrabShortcut(grab);
    grabs_.clear();
}

void X11EventServices::applyShortcutGrabs() {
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
    std::vector<unsigned char> bits = maskBits({XI_KeyPress, XI_KeyRelease});
    for (const Hotkey& hotkey : shortcuts_) {
        const auto xKeycode = X11KeyTable::toXKeycode(hotkey.keyCode);
        if (!xKeycode) {
            refused.push_back(hotkey);
            continue;
        }
        const ShortcutGrab grab{*xKeycode, xModifiersOf(hotkey.modifiers)};
        if (std::find(grabs_.cbegin(), grabs_.cend(), grab) != grabs_.cend())
            continue;
        XIGrabModifiers mods[4];
        const unsigned locks[4] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
        for (int i = 0; i < 4; ++i)
            mods[i] = {static_cast<int>(grab.xModifiers | locks[i]), 0};
        XIEventMask mask = eventMask(masterKeyboard_, bits);
        // Grab on the real master keyboard: on the all-masters pseudo device the server applies
        // the two grab modes the other way round.
        const int failed = XIGrabKeycode(dpy_, masterKeyboard_, grab.xKeycode, root_,
                                         XIGrabModeSync, XIGrabModeAsync, False, &mask, 4, mods);
        if (failed > 0) {
            refused.push_back(hotkey);
            // Keep none of the variants, so a retry starts clean.
            ungrabShortcut(grab);
            continue;
        }
        grabs_.push_back(grab);
    }
    // Released grabs must be gone before anyone else tries to take them.
    XSync(dpy_, False);
    scheduleDrain();
    const bool changed = refused != refused_;
    refused_ = std::move(refused);
    if (changed && !refused_.empty()) // how many, not which
        qCWarning(lcInput) << refused_.size() << "shortcut grab(s) refused";
    if (changed && onRefusedChanged_)
        onRefusedChanged_();
}

void X11EventServices::setTapRecording(bool recording) {
    recording_ = recording;
    if (tap_)
        applyActiveGrabs();
}

void X11EventServices::setTapRemote(bool remote) {
    remote_ = remote;
    if (tap_)
        applyActiveGrabs();
}

bool X11EventServices::grabKeyboard() {
    // The raw events of the keyboards still come through their own selection.
    return grabDevice(dpy_, root_, masterKeyboard_, {XI_KeyPress, XI_KeyRelease}) == GrabSuccess;
}

void X11EventServices::applyActiveGrabs() {
    const bool wantKeyboard = recording_ || remote_;
    if (wantKeyboard && !keyboardGrabbed_) {
        keyboardGrabbed_ = grabKeyboard();
        if (!keyboardGrabbed_)
            qCWarning(lcInput) << "keyboard grab refused; another program holds it";
    } else if (!wantKeyboard && keyboardGrabbed_) {
        XIUngrabDevice(dpy_, masterKeyboard_, CurrentTime);
        keyboardGrabbed_ = false;
    }

    if (remote_ && !pointerGrabbed_) {
        // The grabbing client gets raw motion only through the grab's own mask.
        pointerGrabbed_ =
            grabDevice(dpy_, root_, masterPointer_,
                       {XI_ButtonPress, XI_ButtonRelease, XI_Motion, XI_RawMotion}) == GrabSuccess;
        if (!pointerGrabbed_)
            qCWarning(lcInput) << "pointer grab refused; another program holds it";
        buttonsHeld_.clear();
        // Device motion was not followed while the pointer was not grabbed.
        pointer_.reset();
    } else if (!remote_ && pointerGrabbed_) {
        XIUngrabDevice(dpy_, masterPointer_, CurrentTime);
        pointerGrabbed_ = false;
    }
    // Either one refused leaves remote mode half made: keys to the peer, the mouse local.
    remoteGrabRefused_ = remote_ && (!keyboardGrabbed_ || !pointerGrabbed_);
    XSync(dpy_, False);
    scheduleDrain();
}

bool X11EventServices::secureInputEnabled() {
    if (remote_) {
        if (!keyboardGrabbed_ || !pointerGrabbed_)
            applyActiveGrabs();
        return remoteGrabRefused_;
    }
    if (keyboardGrabbed_)
        return false;
    // A password prompt or a lock screen holds the keyboard; a trial grab shows it.
    if (!haveXi22_ || masterKeyboard_ == 0)
        return false;
    const Status status = grabDevice(dpy_, root_, masterKeyboard_, {XI_KeyPress});
    if (status == GrabSuccess)
        XIUngrabDevice(dpy_, masterKeyboard_, CurrentTime);
    XSync(dpy_, False);
    scheduleDrain();
    return status == AlreadyGrabbed || status == GrabFrozen;
}

void X11EventServices::processPendingEvents() {
    if (processing_)
        return;
    // One read of the socket, unless a round trip already queued what it held.
    handleEvents(held_ ? held_.release() : xcb_poll_for_event(conn_));
    if (xcb_connection_has_error(conn_))
        notifier_->setEnabled(false);
}

void X11EventServices::handleEvents(xcb_generic_event_t* first) {
    processing_ = true;
    // The handlers' own round trips may queue more; they are taken from the queue, unread.
    for (x11::XcbEvent event(first); event; event.reset(xcb_poll_for_queued_event(conn_)))
        handleEvent(event.get());
    deliverPendingMotion();
    processing_ = false;
    if (flushPending_) {
        flushPending_ = false;
        flush();
    }
}

void X11EventServices::handleEvent(xcb_generic_event_t* event) {
    const int type = event->response_type & 0x7F;
    if (type == 0)
        return; // a refused request, ignored like the ones Xlib reports
    if (type == XCB_GE_GENERIC) {
        auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(event);
        if (ge->extension != xiOpcode_)
            return;
        // XCB keeps its sequence number between the first 32 bytes and the rest.
        auto* bytes = reinterpret_cast<unsigned char*>(event);
        const size_t extra = size_t{ge->length} * 4;
        std::memmove(bytes + 32, bytes + 36, extra);
        if (const auto xi = parseXiEvent<XiEvent>(bytes, 32 + extra))
            handleXiEvent(*xi);
        return;
    }
    // Whatever follows a raw motion that came alone is later than it.
    deliverPendingMotion();
    if (type == XCB_MAPPING_NOTIFY) {
        const auto* m = reinterpret_cast<const xcb_mapping_notify_event_t*>(event);
        XMappingEvent mapping{};
        mapping.type = MappingNotify;
        mapping.display = dpy_;
        mapping.request = m->request;
        mapping.first_keycode = m->first_keycode;
        mapping.count = m->count;
        XRefreshKeyboardMapping(&mapping);
    } else if (xkbEventBase_ >= 0 && type == xkbEventBase_) {
        handleXkbEvent(event);
    }
}

void X11EventServices::beforeBlocking() {
    if (processing_)
        return;
    // Round trips and writes may have queued events: the socket will not signal them.
    handleEvents(held_ ? held_.release() : xcb_poll_for_queued_event(conn_));
    if (!sent_)
        return;
    sent_ = false;
    // Xlib keeps a note of each of its requests until it next waits for a reply.
    if (XNextRequest(dpy_) - XLastKnownRequestProcessed(dpy_) > 4096) {
        XSync(dpy_, False);
        handleEvents(xcb_poll_for_queued_event(conn_));
    }
}

void X11EventServices::scheduleDrain() {
    // For loops that never block: a round trip or a write may have queued events, which the
    // socket will not signal. Taking one off the queue tells without a syscall.
    if (drainScheduled_ || processing_)
        return;
    if (!held_)
        held_.reset(xcb_poll_for_queued_event(conn_));
    if (!held_)
        return;
    drainScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            drainScheduled_ = false;
            if (!processing_)
                handleEvents(held_ ? held_.release() : xcb_poll_for_queued_event(conn_));
        },
        Qt::QueuedConnection);
}

void X11EventServices::flushLater() {
    if (processing_)
        flushPending_ = true;
    else
        flush();
}

void X11EventServices::flush() {
    // Requests go out from whichever of Xlib and XCB holds them; neither reads for events.
    XFlush(dpy_);
    xcb_flush(conn_);
    sent_ = true;
    scheduleDrain();
}

void X11EventServices::handleXkbEvent(const xcb_generic_event_t* event) {
    // An XKB event names its kind in byte 1; a state event has the locked modifiers in byte 12.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(event);
    const std::uint32_t serial = event->full_sequence;
    if (bytes[1] != XkbStateNotify || before(serial, lockFloorSerial_))
        return;
    lockedMods_ = bytes[12];
    if (!before(serial, lockToggleSerial_))
        lockUncertain_ = false;
}

void X11EventServices::readLockState() {
    lockFloorSerial_ = static_cast<std::uint32_t>(XNextRequest(dpy_));
    XkbStateRec state;
    lockedMods_ = XkbGetState(dpy_, XkbUseCoreKbd, &state) == Success ? state.locked_mods : 0;
    lockUncertain_ = false;
    scheduleDrain();
}

void X11EventServices::sync() {
    XSync(dpy_, False);
    scheduleDrain();
}

void X11EventServices::handleXiEvent(const XiEvent& ev) {
    // A raw motion waits for the device motion the server sends with it, which tells where the
    // pointer went; any other event is later than the motion.
    if (pendingMotion_) {
        const bool pair = ev.evtype == XI_Motion && ev.sourceId == pendingMotion_->sourceId &&
                          ev.time == pendingMotion_->time;
        if (pair)
            pointer_ = Point{ev.rootX, ev.rootY};
        deliverPendingMotion();
    }
    ++handledInputEvents_;
    switch (ev.evtype) {
    case XI_HierarchyChanged:
        refreshKeyboards();
        break;
    case XI_RawKeyPress:
    case XI_RawKeyRelease:
        updateKeyState(ev.detail, ev.evtype == XI_RawKeyPress);
        break;
    case XI_KeyPress:
    case XI_KeyRelease:
        handleKey(ev, ev.evtype == XI_KeyPress);
        break;
    case XI_ButtonPress:
    case XI_ButtonRelease:
        handleButton(ev, ev.evtype == XI_ButtonPress);
        break;
    case XI_Motion:
        handleMotion(ev);
        break;
    case XI_RawMotion:
        handleRawMotion(ev);
        break;
    default:
        break;
    }
}

void X11EventServices::updateKeyState(int xKeycode, bool down) {
    if (xKeycode >= 0 && xKeycode < 256)
        keysDown_[static_cast<size_t>(xKeycode)] = down;
}

bool X11EventServices::isOwnSource(int sourceId) const {
    return sourceId == xtestKeyboard_ || sourceId == xtestPointer_;
}

EventServices::TapDecision X11EventServices::deliver(InputEvent& event, int sourceId) {
    if (isOwnSource(sourceId))
        event.setIntegerField(EventField::sourceUserData, injectedEventTag);
    if (!tap_)
        return TapDecision::pass;
    return tap_(event);
}

std::uint64_t X11EventServices::currentFlags(unsigned lockedMods, int xKeycode, bool press) const {
    std::uint64_t flags = EventFlag::nonCoalesced;
    int count = 0;
    const X11KeyTable::ModifierClass* classes = X11KeyTable::modifierClasses(&count);
    for (int i = 0; i < count; ++i) {
        for (const X11KeyTable::ModifierKey* key : {classes[i].left, classes[i].right}) {
            // What this program holds through XTest is not in the key state.
            if (keysDown_[key->xKeycode] || modifiersHeld_.contains(key->xKeycode))
                flags |= key->deviceIndependent | key->side;
        }
    }
    bool locked = lockedMods & LockMask;
    // The state in the event is the one before it; Caps Lock toggles on its press.
    if (press && xKeycode == X11KeyTable::capsLockKey().xKeycode)
        locked = !locked;
    if (locked)
        flags |= EventFlag::capsLock;
    return flags;
}

void X11EventServices::handleKey(const XiEvent& ev, bool press) {
    const int xKeycode = ev.detail;
    // Keys posted through the XTest device are followed in what this program holds.
    if (!isOwnSource(ev.sourceId))
        updateKeyState(xKeycode, press);
    InputEvent event;
    const auto xk = static_cast<std::uint8_t>(xKeycode);
    if (const auto* modifier = X11KeyTable::modifierKey(xk)) {
        event.type = EventType::flagsChanged;
        event.setIntegerField(EventField::keycode, modifier->keyCode);
    } else if (const auto code = X11KeyTable::fromXKeycode(xk)) {
        event = InputEvent::keyboard(*code, press);
        event.setIntegerField(EventField::autorepeat, (ev.flags & XIKeyRepeat) ? 1 : 0);
    } else if (const auto sym = keysymOf(xk); sym && X11KeyTable::mediaKeyType(*sym)) {
        const int type = *X11KeyTable::mediaKeyType(*sym);
        const int state = press ? X11KeyTable::mediaKeyDown : X11KeyTable::mediaKeyUp;
        const int repeat = (ev.flags & XIKeyRepeat) ? 1 : 0;
        event = InputEvent::systemDefinedEvent(
            8, (std::int64_t{type} << 16) | (state << 8) | repeat, -1);
    }
    // A key with no wire form stays type 0: swallowed in remote mode, sent nowhere.
    event.flags = currentFlags(ev.lockedMods, xKeycode, press);
    event.location = {ev.rootX, ev.rootY};
    const TapDecision decision = deliver(event, ev.sourceId);
    // Without an active grab the event came through a shortcut's passive grab, which froze
    // the keyboard: hand the press on to its window, or consume it.
    if (press && !keyboardGrabbed_) {
        XIAllowEvents(dpy_, ev.deviceId,
                      decision == TapDecision::pass ? XIReplayDevice : XIAsyncDevice, ev.time);
        flushLater();
    }
}

void X11EventServices::handleButton(const XiEvent& ev, bool press) {
    // Wheel clicks emulated from smooth scrolling arrive again as valuator motion.
    if (ev.flags & XIPointerEmulated)
        return;
    const auto xButton = static_cast<unsigned>(ev.detail);
    InputEvent event;
    event.location = {ev.rootX, ev.rootY};
    event.flags = currentFlags(ev.lockedMods, 0, false);
    if (X11KeyTable::isWheelButton(xButton)) {
        if (!press)
            return;
        event.type = EventType::scrollWheel;
        const std::int64_t sign = (xButton == 4 || xButton == 6) ? 1 : -1;
        const bool vertical = xButton <= 5;
        event.setIntegerField(vertical ? EventField::scrollDelta1 : EventField::scrollDelta2, sign);
        event.setDoubleField(vertical ? EventField::scrollFixed1 : EventField::scrollFixed2,
                             static_cast<double>(sign));
        event.setIntegerField(vertical ? EventField::scrollPoint1 : EventField::scrollPoint2,
                              10 * sign);
        event.setIntegerField(EventField::scrollContinuous, 0);
        deliver(event, ev.sourceId);
        return;
    }
    const auto button = X11KeyTable::fromXButton(xButton);
    if (button) {
        std::int64_t clicks = 1;
        if (press) {
            const bool again =
                lastPress_.xButton == xButton &&
                ev.time - lastPress_.time <= static_cast<Time>(options_.doubleClickIntervalMs) &&
                std::abs(ev.rootX - lastPress_.x) <= options_.doubleClickDistance &&
                std::abs(ev.rootY - lastPress_.y) <= options_.doubleClickDistance;
            clicks = again ? lastPress_.count + 1 : 1;
            lastPress_ = {xButton, ev.time, ev.rootX, ev.rootY, clicks};
            buttonsHeld_.insert(*button);
        } else {
            clicks = lastPress_.xButton == xButton ? lastPress_.count : 1;
            buttonsHeld_.erase(*button);
        }
        event.type = buttonType(*button, press);
        event.setIntegerField(EventField::buttonNumber, *button);
        event.setIntegerField(EventField::clickState, clicks);
    }
    deliver(event, ev.sourceId);
}

std::map<int, X11EventServices::ScrollAxis>& X11EventServices::scrollAxesOf(int sourceId) {
    auto it = scrollAxes_.find(sourceId);
    if (it != scrollAxes_.end())
        return it->second;
    std::map<int, ScrollAxis> axes;
    int count = 0;
    x11::DeviceInfoList info(XIQueryDevice(dpy_, sourceId, &count));
    for (int i = 0; info && i < count; ++i) {
        const XIDeviceInfo& d = info.get()[i];
        for (int c = 0; c < d.num_classes; ++c) {
            if (d.classes[c]->type != XIScrollClass)
                continue;
            const auto* s = reinterpret_cast<const XIScrollClassInfo*>(d.classes[c]);
            if (s->increment != 0)
                axes[s->number] = {s->scroll_type, s->increment, std::nullopt};
        }
    }
    return scrollAxes_[sourceId] = std::move(axes);
}

void X11EventServices::handleMotion(const XiEvent& ev) {
    pointer_ = Point{ev.rootX, ev.rootY};
    // Plain motion is read from raw events; here only smooth-scrolling valuators count.
    auto& axes = scrollAxesOf(ev.sourceId);
    if (axes.empty())
        return;
    double lines1 = 0;
    double lines2 = 0;
    for (const auto& [number, value] : ev.valuators) {
        auto axis = axes.find(number);
        if (axis == axes.end())
            continue;
        const std::optional<double> last = axis->second.last;
        axis->second.last = value;
        if (!last || (ev.flags & XIPointerEmulated))
            continue;
        const double lines = (value - *last) / axis->second.increment;
        // X counts down and right as positive; the wire counts up and left.
        if (axis->second.scrollType == XIScrollTypeVertical)
            lines1 -= lines;
        else
            lines2 -= lines;
    }
    if (lines1 == 0 && lines2 == 0)
        return;
    InputEvent event = InputEvent::scrollWheel();
    event.location = {ev.rootX, ev.rootY};
    event.flags = currentFlags(ev.lockedMods, 0, false);
    event.setIntegerField(EventField::scrollContinuous, 1);
    event.setIntegerField(EventField::scrollDelta1, static_cast<std::int64_t>(std::trunc(lines1)));
    event.setIntegerField(EventField::scrollDelta2, static_cast<std::int64_t>(std::trunc(lines2)));
    event.setDoubleField(EventField::scrollFixed1, lines1);
    event.setDoubleField(EventField::scrollFixed2, lines2);
    event.setIntegerField(EventField::scrollPoint1, std::llround(lines1 * 10));
    event.setIntegerField(EventField::scrollPoint2, std::llround(lines2 * 10));
    deliver(event, ev.sourceId);
}

void X11EventServices::handleRawMotion(const XiEvent& ev) {
    // The processed values: after the server's pointer acceleration, as the pointer moved.
    const auto& values = ev.valuators;
    const double dx = values.contains(0) ? values.at(0) : 0;
    const double dy = values.contains(1) ? values.at(1) : 0;
    if (dx == 0 && dy == 0)
        return;
    warpedTo_.reset();
    pendingMotion_ = PendingMotion{dx, dy, ev.sourceId, ev.time};
}

void X11EventServices::deliverPendingMotion() {
    if (!pendingMotion_)
        return;
    const PendingMotion motion = *pendingMotion_;
    pendingMotion_.reset();
    std::uint32_t type = EventType::mouseMoved;
    std::int64_t button = 0;
    if (buttonsHeld_.contains(0)) {
        type = EventType::leftMouseDragged;
    } else if (buttonsHeld_.contains(1)) {
        type = EventType::rightMouseDragged;
        button = 1;
    } else if (!buttonsHeld_.empty()) {
        type = EventType::otherMouseDragged;
        button = *buttonsHeld_.begin();
    }
    if (!pointer_)
        pointer_ = pointerLocation();
    InputEvent event = InputEvent::mouse(type, pointer_.value_or(Point{}), button);
    event.setDoubleField(EventField::deltaX, motion.dx);
    event.setDoubleField(EventField::deltaY, motion.dy);
    event.flags = currentFlags(capsLocked() ? LockMask : 0, 0, false);
    deliver(event, motion.sourceId);
    if (attached_ || isOwnSource(motion.sourceId))
        return;
    // Held by the barriers, the pointer is still on its pixel: nothing to undo.
    const bool held = !barriers_.empty() && pointer_ &&
                      std::floor(pointer_->x) == std::floor(detachedAt_.x) &&
                      std::floor(pointer_->y) == std::floor(detachedAt_.y);
    if (!held)
        warpPointer(detachedAt_);
}

std::optional<Point> X11EventServices::pointerLocation() {
    if (!haveXi22_)
        return std::nullopt;
    Window rootReturn = 0;
    Window child = 0;
    double rootX = 0;
    double rootY = 0;
    double winX = 0;
    double winY = 0;
    XIButtonState buttons{};
    XIModifierState mods{};
    XIGroupState group{};
    const Bool ok = XIQueryPointer(dpy_, masterPointer_, root_, &rootReturn, &child, &rootX, &rootY,
                                   &winX, &winY, &buttons, &mods, &group);
    XFree(buttons.mask);
    scheduleDrain();
    if (!ok)
        return std::nullopt;
    return Point{rootX, rootY};
}

void X11EventServices::warpPointer(Point location) {
    XIWarpPointer(dpy_, masterPointer_, None, root_, 0, 0, 0, 0, location.x, location.y);
    pointer_ = location;
    warpedTo_ = location;
    flushLater();
}

void X11EventServices::associateMouseAndCursor(bool attached) {
    attached_ = attached;
    dropBarriers();
    if (attached) {
        flushLater();
        return;
    }
    // Right after a warp with no motion since, the pointer is where it was warped to.
    if (warpedTo_)
        detachedAt_ = *warpedTo_;
    else
        detachedAt_ = pointerLocation().value_or(detachedAt_);
    raiseBarriers();
    flushLater();
}

void X11EventServices::raiseBarriers() {
    if (!haveBarriers_ || masterPointer_ == 0)
        return;
    const int x = static_cast<int>(std::floor(detachedAt_.x));
    const int y = static_cast<int>(std::floor(detachedAt_.y));
    // A vertical barrier at x stops motion to the left from x and to the right from x - 1;
    // likewise horizontal ones. Each reaches one pixel past the box.
    const int lines[4][4] = {{x, y - 1, x, y + 2},
                             {x + 1, y - 1, x + 1, y + 2},
                             {x - 1, y, x + 2, y},
                             {x - 1, y + 1, x + 2, y + 1}};
    for (const auto& l : lines) {
        int device = masterPointer_;
        const XID barrier =
            XFixesCreatePointerBarrier(dpy_, root_, l[0], l[1], l[2], l[3], 0, 1, &device);
        if (barrier != None)
            barriers_.push_back(barrier);
    }
}

void X11EventServices::dropBarriers() {
    for (const XID barrier : barriers_)
        XFixesDestroyPointerBarrier(dpy_, barrier);
    barriers_.clear();
}

void X11EventServices::hideCursor() {
    if (!haveXFixes_ || cursorHidden_)
        return;
    XFixesHideCursor(dpy_, root_);
    flush();
    cursorHidden_ = true;
}

void X11EventServices::showCursor() {
    if (!haveXFixes_ || !cursorHidden_)
        return;
    XFixesShowCursor(dpy_, root_);
    flush();
    cursorHidden_ = false;
}

std::vector<Rect> X11EventServices::activeDisplayBounds() {
    std::vector<Rect> displays;
    if (haveRandr15_) {
        int count = 0;
        x11::MonitorList monitors(XRRGetMonitors(dpy_, root_, True, &count));
        for (int i = 0; monitors && i < count; ++i) {
            const XRRMonitorInfo& m = monitors.get()[i];
            const Rect r{double(m.x), double(m.y), double(m.width), double(m.height)};
            if (m.primary)
                displays.insert(displays.begin(), r);
            else
                displays.push_back(r);
        }
    }
    if (displays.empty()) {
        const int screen = DefaultScreen(dpy_);
        displays.push_back(
            {0, 0, double(DisplayWidth(dpy_, screen)), double(DisplayHeight(dpy_, screen))});
    }
    return displays;
}

x11::XkbKeymap X11EventServices::currentKeymap(x11::XkbState* state) {
    if (!xkbContext_)
        return {};
    x11::XkbKeymap keymap(xkb_x11_keymap_new_from_device(xkbContext_.get(), conn_, xkbDevice_,
                                                         XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (keymap && state)
        state->reset(xkb_x11_state_new_from_device(keymap.get(), conn_, xkbDevice_));
    // The round trips may have queued events.
    scheduleDrain();
    return keymap;
}

std::optional<QString> X11EventServices::keyLayoutName(std::uint16_t keyCode) {
    const auto xKeycode = X11KeyTable::toXKeycode(keyCode);
    if (!xKeycode)
        return std::nullopt;
    x11::XkbState state;
    // Read afresh: a layout switch shows at the next call.
    x11::XkbKeymap keymap = currentKeymap(&state);
    if (!keymap || !state)
        return std::nullopt;
    const xkb_layout_index_t layout = xkb_state_key_get_layout(state.get(), *xKeycode);
    if (layout == XKB_LAYOUT_INVALID)
        return std::nullopt;
    const xkb_keysym_t* syms = nullptr;
    const int n = xkb_keymap_key_get_syms_by_level(keymap.get(), *xKeycode, layout, 0, &syms);
    if (n <= 0)
        return std::nullopt;
    const char32_t ch = xkb_keysym_to_utf32(syms[0]);
    if (ch < 0x20 || ch == 0x7F)
        return std::nullopt;
    return QString::fromUcs4(&ch, 1);
}

std::optional<unsigned long> X11EventServices::keysymOf(std::uint8_t xKeycode) {
    x11::XkbKeymap keymap = currentKeymap(nullptr);
    if (!keymap)
        return std::nullopt;
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap.get(), xKeycode, 0, 0, &syms) <= 0)
        return std::nullopt;
    return syms[0];
}

std::optional<std::uint8_t> X11EventServices::keycodeOf(unsigned long keysym) {
    const KeyCode code = XKeysymToKeycode(dpy_, keysym);
    if (code == 0)
        return std::nullopt;
    return static_cast<std::uint8_t>(code);
}

// Posting.

std::uint32_t X11EventServices::fakeInput(std::uint8_t type, std::uint8_t detail, std::int16_t x,
                                          std::int16_t y) {
    // Written through XCB, so that the flush after it is one write and no read.
    xXTestFakeInputReq req{};
    static_assert(sizeof req == sz_xXTestFakeInputReq);
    req.xtReqType = X_XTestFakeInput;
    req.type = type;
    req.detail = detail;
    req.root = None;
    req.rootX = x;
    req.rootY = y;
    iovec parts[3]{};
    parts[2].iov_base = &req;
    parts[2].iov_len = sizeof req;
    xcb_protocol_request_t request{1, nullptr, static_cast<std::uint8_t>(xtestOpcode_), 1};
    return xcb_send_request(conn_, 0, parts + 2, &request);
}

void X11EventServices::setUpPostedRepeat() {
    if (xtestKeyboard_ < 0 || xkbEventBase_ < 0)
        return;
    using Desc = std::unique_ptr<XkbDescRec, decltype([](XkbDescPtr d) {
                                     XkbFreeKeyboard(d, XkbAllComponentsMask, True);
                                 })>;
    Desc desc(XkbAllocKeyboard());
    if (!desc)
        return;
    desc->device_spec = static_cast<unsigned short>(xtestKeyboard_);
    if (XkbGetControls(dpy_, XkbControlsEnabledMask, desc.get()) != Success || !desc->ctrls ||
        !(desc->ctrls->enabled_ctrls & XkbRepeatKeysMask))
        return;
    // Should this program end without putting the setting back (a crash), the server puts the
    // flag back when the connection goes. (It leaves the device not repeating until the flag
    // is next written, as the next start does.)
    const auto cookie = xcb_xkb_per_client_flags(
        conn_, static_cast<xcb_xkb_device_spec_t>(xtestKeyboard_),
        XCB_XKB_PER_CLIENT_FLAG_AUTO_RESET_CONTROLS, XCB_XKB_PER_CLIENT_FLAG_AUTO_RESET_CONTROLS,
        XCB_XKB_BOOL_CTRL_REPEAT_KEYS, XCB_XKB_BOOL_CTRL_REPEAT_KEYS,
        XCB_XKB_BOOL_CTRL_REPEAT_KEYS);
    xcb_discard_reply(conn_, cookie.sequence);
    setPostedRepeatOff(true);
}

void X11EventServices::setPostedRepeatOff(bool off) {
    if (off == postedRepeatOff_)
        return;
    XkbChangeEnabledControls(dpy_, xtestKeyboard_, XkbRepeatKeysMask, off ? 0 : XkbRepeatKeysMask);
    postedRepeatOff_ = off;
}

void X11EventServices::fakeKey(std::uint8_t xKeycode, bool press) {
    const std::uint32_t serial = fakeInput(press ? KeyPress : KeyRelease, xKeycode);
    if (xKeycode == X11KeyTable::capsLockKey().xKeycode) {
        // The lock may change with this request; what is known is a guess until its event.
        lockUncertain_ = true;
        lockToggleSerial_ = serial;
    }
}

bool X11EventServices::capsLocked() {
    if (xkbEventBase_ < 0 || lockUncertain_)
        readLockState();
    return lockedMods_ & LockMask;
}

void X11EventServices::syncModifiers(std::uint64_t flags, std::optional<std::uint8_t> changedKey,
                                     bool syncCaps) {
    int count = 0;
    const X11KeyTable::ModifierClass* classes = X11KeyTable::modifierClasses(&count);
    std::vector<std::uint8_t> releases;
    std::vector<std::uint8_t> presses;
    for (int i = 0; i < count; ++i) {
        const auto& c = classes[i];
        const std::uint8_t left = c.left->xKeycode;
        const std::uint8_t right = c.right->xKeycode;
        std::set<std::uint8_t> wanted;
        if (flags & c.bit) {
            if (flags & c.left->side)
                wanted.insert(left);
            if (flags & c.right->side)
                wanted.insert(right);
            if (wanted.empty()) {
                if (changedKey == left || changedKey == right)
                    wanted.insert(*changedKey);
                else if (modifiersHeld_.contains(right) && !modifiersHeld_.contains(left))
                    wanted.insert(right);
                else
                    wanted.insert(left);
            }
        }
        for (std::uint8_t key : {left, right}) {
            const bool held = modifiersHeld_.contains(key);
            if (held && !wanted.contains(key))
                releases.push_back(key);
            else if (!held && wanted.contains(key))
                presses.push_back(key);
        }
    }
    for (std::uint8_t key : releases) {
        fakeKey(key, false);
        modifiersHeld_.erase(key);
    }
    for (std::uint8_t key : presses) {
        fakeKey(key, true);
        modifiersHeld_.insert(key);
    }
    if (syncCaps && bool(flags & EventFlag::capsLock) != capsLocked()) {
        const std::uint8_t caps = X11KeyTable::capsLockKey().xKeycode;
        fakeKey(caps, true);
        fakeKey(caps, false);
    }
}

void X11EventServices::moveTo(Point location) {
    if (!std::isfinite(location.x) || !std::isfinite(location.y))
        return;
    auto coordinate = [](double v) {
        return static_cast<std::int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
    };
    fakeInput(MotionNotify, False, coordinate(location.x), coordinate(location.y));
}

bool X11EventServices::post(const InputEvent& event, PostLocation location) {
    if (!haveXTest_)
        return false;
    bool posted = false;
    switch (event.type) {
    case EventType::keyDown:
    case EventType::keyUp:
        posted = postKey(event);
        break;
    case EventType::flagsChanged: {
        const auto code = static_cast<std::uint16_t>(event.integerField(EventField::keycode));
        const auto xKeycode = X11KeyTable::toXKeycode(code);
        const bool isCaps = code == X11KeyTable::capsLockKey().keyCode;
        syncModifiers(event.flags, xKeycode, isCaps);
        if (!(event.flags & EventFlag::heldModifierMask) && location == PostLocation::session)
            postModifierRelease();
        posted = true;
        break;
    }
    case EventType::leftMouseDown:
    case EventType::rightMouseDown:
    case EventType::otherMouseDown:
        posted = postButton(event, true);
        break;
    case EventType::leftMouseUp:
    case EventType::rightMouseUp:
    case EventType::otherMouseUp:
        posted = postButton(event, false);
        break;
    case EventType::mouseMoved:
    case EventType::leftMouseDragged:
    case EventType::rightMouseDragged:
    case EventType::otherMouseDragged:
        syncModifiers(event.flags, std::nullopt, false);
        moveTo(event.location);
        posted = true;
        break;
    case EventType::scrollWheel:
        posted = postScroll(event);
        break;
    case EventType::systemDefined:
        posted = postSystemDefined(event);
        break;
    default:
        break;
    }
    flush();
    return posted;
}

bool X11EventServices::postKey(const InputEvent& event) {
    const auto code = static_cast<std::uint16_t>(event.integerField(EventField::keycode));
    const auto xKeycode = X11KeyTable::toXKeycode(code);
    if (!xKeycode)
        return false;
    const bool down = event.type == EventType::keyDown;
    if (X11KeyTable::modifierKey(*xKeycode)) {
        // A modifier sent as a plain key: press or release that very key.
        if (code == X11KeyTable::capsLockKey().keyCode) {
            fakeKey(*xKeycode, down);
        } else {
            fakeKey(*xKeycode, down);
            if (down)
                modifiersHeld_.insert(*xKeycode);
            else
                modifiersHeld_.erase(*xKeycode);
        }
        return true;
    }
    syncModifiers(event.flags, std::nullopt, true);
    fakeKey(*xKeycode, down);
    return true;
}

bool X11EventServices::postButton(const InputEvent& event, bool press) {
    const auto xButton = X11KeyTable::toXButton(event.integerField(EventField::buttonNumber));
    if (!xButton || (xtestButtons_ > 0 && static_cast<int>(*xButton) > xtestButtons_))
        return false;
    syncModifiers(event.flags, std::nullopt, false);
    moveTo(event.location);
    fakeInput(press ? ButtonPress : ButtonRelease, static_cast<std::uint8_t>(*xButton));
    return true;
}

bool X11EventServices::postScroll(const InputEvent& event) {
    const bool continuous = event.integerField(EventField::scrollContinuous) == 1;
    const double axis1 = continuous
                             ? event.doubleField(EventField::scrollFixed1)
                             : static_cast<double>(event.integerField(EventField::scrollDelta1));
    const double axis2 = continuous
                             ? event.doubleField(EventField::scrollFixed2)
                             : static_cast<double>(event.integerField(EventField::scrollDelta2));
    if (!std::isfinite(axis1) || !std::isfinite(axis2) || std::abs(axis1) > maxScrollLines ||
        std::abs(axis2) > maxScrollLines)
        return false;
    syncModifiers(event.flags, std::nullopt, false);
    scrollCarry1_ += axis1;
    scrollCarry2_ += axis2;
    const double clicks1 = std::trunc(scrollCarry1_);
    const double clicks2 = std::trunc(scrollCarry2_);
    scrollCarry1_ -= clicks1;
    scrollCarry2_ -= clicks2;
    auto click = [this](unsigned button, double times) {
        for (int i = 0; i < static_cast<int>(std::abs(times)); ++i) {
            fakeInput(ButtonPress, static_cast<std::uint8_t>(button));
            fakeInput(ButtonRelease, static_cast<std::uint8_t>(button));
        }
    };
    click(clicks1 > 0 ? 4u : 5u, clicks1);
    click(clicks2 > 0 ? 6u : 7u, clicks2);
    return true;
}

bool X11EventServices::postSystemDefined(const InputEvent& event) {
    if (event.subtype != 8)
        return false;
    const int keyType = static_cast<int>((event.data1 >> 16) & 0xFFFF);
    const int state = static_cast<int>((event.data1 >> 8) & 0xFF);
    if (keyType == X11KeyTable::powerKeyType)
        return false;
    if (state != X11KeyTable::mediaKeyDown && state != X11KeyTable::mediaKeyUp)
        return false;
    const auto sym = X11KeyTable::mediaKeysym(keyType);
    if (!sym)
        return false;
    const auto xKeycode = keycodeOf(*sym);
    if (!xKeycode)
        return false;
    fakeKey(*xKeycode, state == X11KeyTable::mediaKeyDown);
    return true;
}

void X11EventServices::postModifierRelease() {
    if (!haveXTest_)
        return;
    for (std::uint8_t key : modifiersHeld_)
        fakeKey(key, false);
    modifiersHeld_.clear();
    // The server ignores releases of keys its XTest device does not hold, so this cannot
    // release a key someone is physically holding.
    char keymap[32];
    XQueryKeymap(dpy_, keymap);
    int count = 0;
    const X11KeyTable::ModifierClass* classes = X11KeyTable::modifierClasses(&count);
    for (int i = 0; i < count; ++i) {
        for (const auto* key : {classes[i].left, classes[i].right}) {
            if ((keymap[key->xKeycode / 8] >> (key->xKeycode % 8)) & 1)
                fakeKey(key->xKeycode, false);
        }
    }
    flush();
}

} // namespace tw
