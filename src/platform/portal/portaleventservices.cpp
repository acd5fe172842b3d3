#include "portaleventservices.h"

#include "input/inputinjector.h"
#include "input/modifierkeys.h"
#include "platform/evdev/evdevkeytable.h"

#include <algorithm>
#include <cmath>

namespace tw {

namespace {

constexpr int xKeycodeOffset = 8;
// A wheel click in pixels of smooth scrolling, as libinput counts one.
constexpr double wheelClickValue = 15;
// More clicks than this in one event are no wheel but garbage.
constexpr double maxScrollLines = 1000;
constexpr std::int64_t scrollPhaseEnded = 4;
constexpr std::int64_t momentumPhaseEnded = 3;

Point centre(const Rect& r) {
    return {r.x + std::floor(r.width / 2), r.y + std::floor(r.height / 2)};
}

} // namespace

PortalEventServices::PortalEventServices(QDBusConnection connection, Options options,
                                         QObject* parent)
    : QObject(parent), portal_(std::move(connection)), options_(std::move(options)),
      xkbContext_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {
    if (xkbContext_) {
        const KeyboardLayout& l = options_.layout;
        const auto name = [](const QByteArray& n) { return n.isEmpty() ? nullptr : n.constData(); };
        const xkb_rule_names names = {name(l.rules), name(l.model), name(l.layout), name(l.variant),
                                      name(l.options)};
        keymap_.reset(
            xkb_keymap_new_from_names(xkbContext_.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
        if (!keymap_)
            keymap_.reset(
                xkb_keymap_new_from_names(xkbContext_.get(), nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS));
    }
    connect(&portal_, &RemoteDesktopPortal::stateChanged, this,
            &PortalEventServices::portalStateChanged);
    connect(&portal_, &RemoteDesktopPortal::restoreTokenChanged, this,
            [this](const QString& token) {
                options_.restoreToken = token;
                if (options_.storeRestoreToken)
                    options_.storeRestoreToken(token);
            });
    if (options_.restoreToken.isEmpty())
        portal_.probe();
    else
        portal_.start(options_.restoreToken);
}

PortalEventServices::~PortalEventServices() {
    releaseHeld();
}

bool PortalEventServices::requestAccessibility() {
    switch (portal_.state()) {
    case RemoteDesktopPortal::State::starting:
    case RemoteDesktopPortal::State::started:
        return true;
    case RemoteDesktopPortal::State::absent:
        // It may have come up since; the help explains meanwhile.
        portal_.probe();
        return false;
    case RemoteDesktopPortal::State::idle:
    case RemoteDesktopPortal::State::refused:
    case RemoteDesktopPortal::State::ended:
        portal_.start(options_.restoreToken);
        return true;
    }
    return false;
}

void PortalEventServices::portalStateChanged() {
    switch (portal_.state()) {
    case RemoteDesktopPortal::State::started: {
        const std::vector<Rect> displays = activeDisplayBounds();
        if (!location_ && !displays.empty())
            location_ = centre(displays.front());
        return;
    }
    case RemoteDesktopPortal::State::ended:
        // The desktop dropped whatever the session held.
        keysHeld_.clear();
        heldModifiers_.releaseAll();
        buttonsHeld_.clear();
        return;
    case RemoteDesktopPortal::State::idle:
    case RemoteDesktopPortal::State::absent:
    case RemoteDesktopPortal::State::starting:
    case RemoteDesktopPortal::State::refused:
        return;
    }
}

bool PortalEventServices::post(const InputEvent& event, PostLocation location) {
    if (!canPost())
        return false;
    switch (event.type) {
    case EventType::keyDown:
    case EventType::keyUp:
        return postKey(event);
    case EventType::flagsChanged: {
        const auto code = static_cast<std::uint16_t>(event.integerField(EventField::keycode));
        syncModifiers(event.flags, code);
        if (code == ModifierKeys::capsLock.keyCode) {
            keyCode(code, true);
            keyCode(code, false);
        }
        if (!(event.flags & EventFlag::heldModifierMask) && location == PostLocation::session)
            postModifierRelease();
        return true;
    }
    case EventType::leftMouseDown:
    case EventType::rightMouseDown:
    case EventType::otherMouseDown:
        return postButton(event, true);
    case EventType::leftMouseUp:
    case EventType::rightMouseUp:
    case EventType::otherMouseUp:
        return postButton(event, false);
    case EventType::mouseMoved:
    case EventType::leftMouseDragged:
    case EventType::rightMouseDragged:
    case EventType::otherMouseDragged:
        syncModifiers(event.flags, std::nullopt);
        moveTo(event.location);
        return true;
    case EventType::scrollWheel:
        return postScroll(event);
    case EventType::systemDefined:
        return postSystemDefined(event);
    default:
        return false;
    }
}

void PortalEventServices::key(std::uint32_t evdev, bool down) {
    if (down)
        keysHeld_.insert(evdev);
    else
        keysHeld_.erase(evdev);
    portal_.notifyKeyboardKeycode(evdev, down);
}

void PortalEventServices::keyCode(std::uint16_t keyCode, bool down) {
    if (const auto evdev = EvdevKeyTable::toEvdev(keyCode))
        key(*evdev, down);
}

// Caps Lock is left alone here: the portal tells nothing of the lock's state, so only a Caps
// Lock key the peer pressed toggles it.
void PortalEventServices::syncModifiers(std::uint64_t flags,
                                        std::optional<std::uint16_t> changedKey) {
    for (const HeldModifiers::Change& change : heldModifiers_.sync(flags, changedKey))
        keyCode(change.keyCode, change.press);
}

bool PortalEventServices::postKey(const InputEvent& event) {
    const auto code = static_cast<std::uint16_t>(event.integerField(EventField::keycode));
    const auto evdev = EvdevKeyTable::toEvdev(code);
    if (!evdev)
        return false;
    const bool down = event.type == EventType::keyDown;
    if (ModifierKeys::find(code)) {
        key(*evdev, down);
        heldModifiers_.set(code, down);
        return true;
    }
    syncModifiers(event.flags, std::nullopt);
    key(*evdev, down);
    return true;
}

bool PortalEventServices::postButton(const InputEvent& event, bool down) {
    const auto button = EvdevKeyTable::toEvdevButton(event.integerField(EventField::buttonNumber));
    if (!button)
        return false;
    syncModifiers(event.flags, std::nullopt);
    if (location_ != event.location)
        moveTo(event.location);
    if (down)
        buttonsHeld_.insert(*button);
    else
        buttonsHeld_.erase(*button);
    portal_.notifyPointerButton(*button, down);
    return true;
}

bool PortalEventServices::postScroll(const InputEvent& event) {
    const bool continuous = event.integerField(EventField::scrollContinuous) == 1;
    // The wire counts up and left as positive, the portal down and right.
    double vertical = 0;
    double horizontal = 0;
    if (continuous) {
        vertical = -static_cast<double>(event.integerField(EventField::scrollPoint1));
        horizontal = -static_cast<double>(event.integerField(EventField::scrollPoint2));
    } else {
        vertical = -static_cast<double>(event.integerField(EventField::scrollDelta1));
        horizontal = -static_cast<double>(event.integerField(EventField::scrollDelta2));
    }
    const double limit = continuous ? maxScrollLines * wheelClickValue : maxScrollLines;
    if (std::abs(vertical) > limit || std::abs(horizontal) > limit)
        return false;
    syncModifiers(event.flags, std::nullopt);
    if (continuous) {
        const bool finish = event.integerField(EventField::scrollPhase) == scrollPhaseEnded ||
                            event.integerField(EventField::momentumPhase) == momentumPhaseEnded;
        if (vertical != 0 || horizontal != 0 || finish)
            portal_.notifyPointerAxis(horizontal, vertical, finish);
        return true;
    }
    if (vertical != 0)
        portal_.notifyPointerAxisDiscrete(RemoteDesktopPortal::Axis::vertical,
                                          static_cast<int>(vertical));
    if (horizontal != 0)
        portal_.notifyPointerAxisDiscrete(RemoteDesktopPortal::Axis::horizontal,
                                          static_cast<int>(horizontal));
    return true;
}

bool PortalEventServices::postSystemDefined(const InputEvent& event) {
    const auto media = EvdevKeyTable::mediaKeyToPost(event);
    if (!media)
        return false;
    const auto evdev = EvdevKeyTable::mediaEvdev(media->keyType);
    if (!evdev)
        return false;
    key(*evdev, media->down);
    return true;
}

void PortalEventServices::moveTo(Point location) {
    if (!std::isfinite(location.x) || !std::isfinite(location.y))
        return;
    const std::vector<Rect> displays = activeDisplayBounds();
    if (displays.empty())
        return;
    const Point from = location_.value_or(centre(displays.front()));
    const Point to = InputInjector::clampToDisplays(location, displays);
    if (to != from)
        portal_.notifyPointerMotion(to.x - from.x, to.y - from.y);
    location_ = to;
}

void PortalEventServices::postModifierRelease() {
    if (!canPost())
        return;
    for (std::uint16_t code : heldModifiers_.releaseAll())
        keyCode(code, false);
}

void PortalEventServices::releaseHeld() {
    if (!canPost())
        return;
    const auto keys = keysHeld_;
    for (std::uint32_t k : keys)
        key(k, false);
    heldModifiers_.releaseAll();
    const auto buttons = buttonsHeld_;
    for (std::uint32_t b : buttons)
        portal_.notifyPointerButton(b, false);
    buttonsHeld_.clear();
}

std::optional<Point> PortalEventServices::pointerLocation() {
    return location_;
}

void PortalEventServices::warpPointer(Point location) {
    if (canPost())
        moveTo(location);
}

std::vector<Rect> PortalEventServices::activeDisplayBounds() {
    return options_.displays ? options_.displays() : std::vector<Rect>{};
}

std::optional<QString> PortalEventServices::keyLayoutName(std::uint16_t keyCode) {
    const auto evdev = EvdevKeyTable::toEvdev(keyCode);
    if (!evdev || !keymap_)
        return std::nullopt;
    const xkb_keysym_t* syms = nullptr;
    const int n = xkb_keymap_key_get_syms_by_level(keymap_.get(), *evdev + xKeycodeOffset,
                                                   options_.layout.group, 0, &syms);
    if (n <= 0)
        return std::nullopt;
    const char32_t ch = xkb_keysym_to_utf32(syms[0]);
    if (ch < 0x20 || ch == 0x7F)
        return std::nullopt;
    return QString::fromUcs4(&ch, 1);
}

} // namespace tw
