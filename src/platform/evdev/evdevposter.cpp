#include "evdevposter.h"

#include "evdevkeytable.h"

#include "input/modifierkeys.h"
#include "input/postkind.h"

#include <cmath>

namespace tw {

namespace {

// More clicks than this in one event are no wheel but garbage.
constexpr double maxScrollLines = 1000;
// A wheel click in pixels of a continuous scroll, as libinput reports one.
constexpr double wheelClickPixels = 15;
// Scroll phases of a continuous gesture that end it.
constexpr std::int64_t scrollPhaseEnded = 4;
constexpr std::int64_t momentumPhaseEnded = 3;

} // namespace

EvdevPoster::EvdevPoster(EvdevDevice& device, HeldModifiers& heldModifiers)
    : device_(device), heldModifiers_(heldModifiers) {}

void EvdevPoster::key(std::uint32_t evdev, bool down) {
    if (down)
        keysHeld_.insert(evdev);
    else
        keysHeld_.erase(evdev);
    device_.key(evdev, down);
}

void EvdevPoster::keyCode(std::uint16_t keyCode, bool down) {
    if (const auto evdev = EvdevKeyTable::toEvdev(keyCode))
        key(*evdev, down);
}

void EvdevPoster::syncModifiers(std::uint64_t flags, std::optional<std::uint16_t> changedKey) {
    for (const HeldModifiers::Change& change : heldModifiers_.sync(flags, changedKey))
        keyCode(change.keyCode, change.press);
}

void EvdevPoster::syncCapsLock(std::uint64_t flags, bool capsKeyPressed) {
    const std::optional<bool> locked = device_.capsLocked();
    if (locked ? *locked == bool(flags & EventFlag::capsLock) : !capsKeyPressed)
        return;
    keyCode(ModifierKeys::capsLock.keyCode, true);
    keyCode(ModifierKeys::capsLock.keyCode, false);
}

bool EvdevPoster::post(const InputEvent& event, EventServices::PostLocation location,
                       const std::vector<Rect>& displays) {
    if (!device_.ready())
        return false;
    const std::optional<PostKind> kind = postKind(event.type);
    const bool posted = kind && postAs(*kind, event, location, displays);
    device_.flush();
    return posted;
}

bool EvdevPoster::postAs(PostKind kind, const InputEvent& event,
                         EventServices::PostLocation location, const std::vector<Rect>& displays) {
    switch (kind) {
    case PostKind::key:
        return postKey(event);
    case PostKind::modifiers: {
        const auto code = static_cast<std::uint16_t>(event.integerField(EventField::keycode));
        syncModifiers(event.flags, code);
        if (code == ModifierKeys::capsLock.keyCode)
            syncCapsLock(event.flags, true);
        if (!(event.flags & EventFlag::heldModifierMask) &&
            location == EventServices::PostLocation::session) {
            for (std::uint16_t held : heldModifiers_.releaseAll())
                keyCode(held, false);
        }
        return true;
    }
    case PostKind::buttonDown:
        return postButton(event, true, displays);
    case PostKind::buttonUp:
        return postButton(event, false, displays);
    case PostKind::motion:
        syncModifiers(event.flags);
        moveTo(event.location, displays);
        return true;
    case PostKind::scroll:
        return postScroll(event);
    case PostKind::media:
        return postSystemDefined(event);
    }
    return false;
}

bool EvdevPoster::postKey(const InputEvent& event) {
    const auto code = static_cast<std::uint16_t>(event.integerField(EventField::keycode));
    const auto evdev = EvdevKeyTable::toEvdev(code);
    if (!evdev)
        return false;
    const bool down = event.type == EventType::keyDown;
    if (ModifierKeys::find(code)) {
        // A modifier sent as a plain key: press or release that very key.
        key(*evdev, down);
        heldModifiers_.set(code, down);
        return true;
    }
    syncModifiers(event.flags);
    syncCapsLock(event.flags, false);
    key(*evdev, down);
    return true;
}

bool EvdevPoster::postButton(const InputEvent& event, bool down,
                             const std::vector<Rect>& displays) {
    const auto button = EvdevKeyTable::toEvdevButton(event.integerField(EventField::buttonNumber));
    if (!button)
        return false;
    syncModifiers(event.flags);
    if (postedLocation_ != event.location)
        moveTo(event.location, displays);
    if (down)
        buttonsHeld_.insert(*button);
    else
        buttonsHeld_.erase(*button);
    device_.button(*button, down);
    return true;
}

bool EvdevPoster::postScroll(const InputEvent& event) {
    EvdevDevice::Scroll scroll;
    scroll.clicks = event.integerField(EventField::scrollContinuous) != 1;
    // The wire counts up and left as positive, Wayland down and right.
    if (scroll.clicks) {
        scroll.vertical = -static_cast<double>(event.integerField(EventField::scrollDelta1));
        scroll.horizontal = -static_cast<double>(event.integerField(EventField::scrollDelta2));
        if (std::abs(scroll.vertical) > maxScrollLines ||
            std::abs(scroll.horizontal) > maxScrollLines)
            return false;
    } else {
        scroll.vertical = -static_cast<double>(event.integerField(EventField::scrollPoint1));
        scroll.horizontal = -static_cast<double>(event.integerField(EventField::scrollPoint2));
        if (!std::isfinite(scroll.vertical) || !std::isfinite(scroll.horizontal) ||
            std::abs(scroll.vertical) > maxScrollLines * wheelClickPixels ||
            std::abs(scroll.horizontal) > maxScrollLines * wheelClickPixels)
            return false;
        scroll.ended = event.integerField(EventField::scrollPhase) == scrollPhaseEnded ||
                       event.integerField(EventField::momentumPhase) == momentumPhaseEnded;
    }
    syncModifiers(event.flags);
    device_.scroll(scroll);
    return true;
}

bool EvdevPoster::postSystemDefined(const InputEvent& event) {
    const auto media = EvdevKeyTable::mediaKeyToPost(event);
    if (!media)
        return false;
    const auto sym = EvdevKeyTable::mediaKeysym(media->keyType);
    if (!sym)
        return false;
    const auto evdev = device_.keyOfKeysym(*sym);
    if (!evdev)
        return false;
    key(*evdev, media->down);
    return true;
}

void EvdevPoster::postModifierRelease() {
    if (!device_.ready())
        return;
    for (std::uint16_t code : heldModifiers_.releaseAll())
        keyCode(code, false);
    device_.flush();
}

void EvdevPoster::moveTo(Point location, const std::vector<Rect>& displays) {
    if (!std::isfinite(location.x) || !std::isfinite(location.y) || displays.empty())
        return;
    device_.moveTo(location, displays);
    location_ = location;
    postedLocation_ = location;
}

void EvdevPoster::warpPointer(Point location, const std::vector<Rect>& displays) {
    if (!device_.ready())
        return;
    moveTo(location, displays);
    device_.flush();
}

void EvdevPoster::releaseHeld() {
    if (!device_.ready())
        return;
    const auto keys = keysHeld_;
    for (std::uint32_t k : keys)
        key(k, false);
    heldModifiers_.releaseAll();
    const auto buttons = buttonsHeld_;
    for (std::uint32_t b : buttons)
        device_.button(b, false);
    buttonsHeld_.clear();
    device_.flush();
}

void EvdevPoster::forgetHeld() {
    keysHeld_.clear();
    heldModifiers_.releaseAll();
    buttonsHeld_.clear();
    postedLocation_.reset();
}

} // namespace tw
