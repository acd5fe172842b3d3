/*
 * Builds the X11 parts around one connection and routes that connection's events among them. The
 * constructor hands each part the connection, and the event loop then calls handleEvent, which
 * picks the reader, the keymap or the key state by event type. createTap gives the reader its
 * callback before it starts the grabs. The other calls are passed on to the part that does the
 * job, or answered from the device description.
 */
#include <QObject>

#include "x11eventservices.h"

#include "x11connection.h"
#include "x11displays.h"
#include "x11grabs.h"
#include "x11keymap.h"
#include "x11keystate.h"
#include "x11pointer.h"
#include "x11poster.h"

namespace tw {

std::unique_ptr<X11EventServices> X11EventServices::open(const QByteArray& displayName,
                                                         Options options) {
    std::unique_ptr<X11Connection> connection = X11Connection::open(displayName);
    if (!connection)
        return nullptr;
    // Plain new, because the constructor is private and std::make_unique could not reach it.
    return std::unique_ptr<X11EventServices>(new X11EventServices(std::move(connection), options));
}

X11EventServices::X11EventServices(std::unique_ptr<X11Connection> connection, Options options)
    : connection_(std::move(connection)) {
    // This list lives only until the constructor returns; the parts keep referring to devices_
    // instead.
    x11::DeviceInfoList devices;
    int count = 0;
    devices_ = X11Devices::query(connection_->display(), devices, count);
    X11Connection& c = *connection_;
    keyState_ = std::make_unique<X11KeyState>(c, devices_);
    keymap_ = std::make_unique<X11Keymap>(c);
    poster_ = std::make_unique<X11Poster>(c, devices_, *keyState_, *keymap_);
    grabs_ = std::make_unique<X11Grabs>(c, devices_);
    pointer_ = std::make_unique<X11Pointer>(c, devices_);
    displays_ = std::make_unique<X11Displays>(c, devices_);
    reader_ = std::make_unique<X11EventReader>(c, devices_, *keyState_, *keymap_, *grabs_,
                                               *pointer_, poster_->heldModifiers(), options);
    // Set before the first grab can be made, so what the reader and the pointer remember is
    // dropped together.
    grabs_->setOnPointerGrabbed([this] {
        reader_->pointerGrabbed();
        // Device motion was not followed while the pointer was not grabbed.
        pointer_->forget();
    });
    // Without XInput 2.2 the parts still exist, so the forwarding methods have something to call,
    // but nothing is started.
    if (!devices_.haveXi22)
        return;
    keyState_->start(devices.get(), count);
    keymap_->start();
    poster_->start();
    // Started last, so both handlers find every part built.
    connection_->start([this](xcb_generic_event_t* event) { handleEvent(event); },
                       [this] { reader_->deliverPendingMotion(); });
}

// Defined here, where the parts are complete types; the header only forward-declares them.
X11EventServices::~X11EventServices() = default;

void X11EventServices::handleEvent(xcb_generic_event_t* event) {
    // The top bit marks an event sent by another client: a MappingNotify (34) sent that way
    // arrives as 162, and the mask gives 34 again.
    const int type = event->response_type & 0x7F;
    if (type == XCB_GE_GENERIC) {
        const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
        // Extensions share the generic event type, so the opcode tells XInput's apart.
        if (ge->extension == devices_.xiOpcode)
            reader_->handleXiEvent(ge);
        return;
    }
    // Whatever follows a raw motion that came alone is later than it.
    reader_->deliverPendingMotion();
    if (type == XCB_MAPPING_NOTIFY)
        keymap_->handleMappingNotify(reinterpret_cast<const xcb_mapping_notify_event_t*>(event));
    else if (keyState_->xkbEventBase() >= 0 && type == keyState_->xkbEventBase())
        keyState_->handleXkbEvent(event);
}

bool X11EventServices::createTap(TapCallback callback) {
    // A second call keeps the first callback and drops the new one.
    if (reader_->hasTap())
        return true;
    if (!devices_.haveXi22 || !devices_.haveXTest || devices_.masterKeyboard == 0)
        return false;
    reader_->setTap(std::move(callback));
    // Also applies shortcuts, recording and remote mode set before the tap existed. A refused grab
    // does not fail createTap; it shows in refusedShortcuts or remoteGrabRefused.
    grabs_->start();
    return true;
}

bool X11EventServices::hasTap() const {
    return reader_->hasTap();
}

void X11EventServices::setTapShortcuts(const std::vector<Hotkey>& shortcuts) {
    grabs_->setShortcuts(shortcuts);
}

void X11EventServices::setTapRecording(bool recording) {
    grabs_->setRecording(recording);
}

// Recording and remote mode share the keyboard grab, so leaving remote mode while recording lets
// go of the pointer only.
void X11EventServices::setTapRemote(bool remote) {
    grabs_->setRemote(remote);
}

std::vector<Hotkey> X11EventServices::refusedShortcuts() const {
    return grabs_->refused();
}

// Combinations already held are left alone; only the missing ones are requested again.
void X11EventServices::retryTapShortcuts() {
    grabs_->retryShortcuts();
}

void X11EventServices::setOnRefusedShortcutsChanged(std::function<void()> callback) {
    grabs_->setOnRefusedChanged(std::move(callback));
}

bool X11EventServices::post(const InputEvent& event, PostLocation location) {
    return poster_->post(event, location);
}

void X11EventServices::postModifierRelease() {
    poster_->postModifierRelease();
}

std::optional<Point> X11EventServices::pointerLocation() {
    return pointer_->location();
}

void X11EventServices::warpPointer(Point location) {
    pointer_->warp(location);
}

void X11EventServices::associateMouseAndCursor(bool attached) {
    pointer_->setAttached(attached);
}

void X11EventServices::hideCursor() {
    pointer_->hideCursor();
}

void X11EventServices::showCursor() {
    pointer_->showCursor();
}

std::vector<Rect> X11EventServices::activeDisplayBounds() {
    return displays_->activeDisplayBounds();
}

bool X11EventServices::listenEventAccess() {
    return devices_.haveXi22 && devices_.haveXTest;
}

bool X11EventServices::accessibilityTrusted() {
    return devices_.haveXi22 && devices_.haveXTest;
}

// More than a query: it may take and drop a trial keyboard grab, or in remote mode try the missing
// grabs again.
bool X11EventServices::secureInputEnabled() {
    return grabs_->secureInputEnabled();
}

bool X11EventServices::remoteGrabRefused() const {
    return grabs_->remoteGrabRefused();
}

std::optional<QString> X11EventServices::keyLayoutName(std::uint16_t keyCode) {
    return keymap_->keyLayoutName(keyCode);
}

void X11EventServices::processPendingEvents() {
    connection_->processPendingEvents();
}

void X11EventServices::sync() {
    connection_->sync();
}

std::uint64_t X11EventServices::handledInputEvents() const {
    return reader_->handledInputEvents();
}

} // namespace tw
