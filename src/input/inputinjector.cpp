/*
 * Replays a peer's messages as input events on this computer. handle sends each message to a
 * method that updates the record of held keys, held buttons and current flags, builds an event and
 * passes it to post. Mouse motion arrives as deltas, so the code tracks its own cursor position
 * and checks it against the real pointer after a pause. releaseAll uses the record to let go of
 * whatever the peer still holds.
 */
#include "inputinjector.h"

#include "core/logging.h"

#include <cmath>
#include <limits>
#include <type_traits>

namespace tw {

namespace {

// Rounds halves away from zero; none when the result does not fit a signed 64-bit field.
std::optional<std::int64_t> roundedDelta(double v) {
    const double r = std::round(v);
    // The limits sit just below 2^63, so the cast is defined. NaN and infinity are refused too,
    // while 0.4 gives a valid 0.
    if (!std::isfinite(r) || r < -9.2e18 || r > 9.2e18)
        return std::nullopt;
    return static_cast<std::int64_t>(r);
}

// Buttons are 32-bit unsigned numbers on the event level; anything else cannot be posted.
bool buttonInRange(std::int64_t button) {
    return button >= 0 && button <= std::int64_t{0xFFFFFFFF};
}

} // namespace

InputInjector::InputInjector(EventServices& services, const Clock& clock)
    : services_(services), clock_(clock) {}

void InputInjector::handle(const Message& message) {
    std::visit(
        [this](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            // Message types without a branch here are ignored.
            if constexpr (std::is_same_v<T, msg::Key>) {
                injectKey(m);
            } else if constexpr (std::is_same_v<T, msg::Flags>) {
                injectFlags(m);
            } else if constexpr (std::is_same_v<T, msg::MouseMove>) {
                moveMouse(m.dx, m.dy);
            } else if constexpr (std::is_same_v<T, msg::MouseButton>) {
                // Tested before flags_ changes, so a refused button leaves no trace. The flags are
                // then stored first because postButton stamps them on its event.
                if (!buttonInRange(m.button))
                    return;
                flags_ = m.flags;
                postButton(m.button, m.down, m.clicks);
            } else if constexpr (std::is_same_v<T, msg::Scroll>) {
                injectScroll(m.data);
            } else if constexpr (std::is_same_v<T, msg::SystemDefined>) {
                postSystemDefined(m.subtype, m.data1, m.data2);
            } else if constexpr (std::is_same_v<T, msg::ReleaseAll>) {
                releaseAll();
            }
        },
        message);
}

void InputInjector::post(InputEvent event) {
    // Every event goes out through here with this tag, which InputCapture recognises through
    // isInjected and lets pass.
    event.setIntegerField(EventField::sourceUserData, injectedEventTag);
    services_.post(event, EventServices::PostLocation::hid);
}

void InputInjector::injectKey(const msg::Key& key) {
    // A set, so autorepeated presses leave one entry and a release for an unknown key does
    // nothing. The key's flags go on the event only and are not kept in flags_.
    if (key.down)
        keysDown_.insert(key.code);
    else
        keysDown_.erase(key.code);
    InputEvent e = InputEvent::keyboard(key.code, key.down);
    e.flags = key.flags;
    if (key.autorepeat)
        e.setIntegerField(EventField::autorepeat, 1);
    post(e);
}

void InputInjector::injectFlags(const msg::Flags& flags) {
    // Remembered because move messages carry no flags of their own: moveMouse stamps these, and
    // releaseAll uses them to see whether modifiers need clearing.
    flags_ = flags.flags;
    InputEvent e = InputEvent::keyboard(flags.code, true);
    // Built as a key event so that it carries the code of the changed modifier, then given its
    // real type.
    e.type = EventType::flagsChanged;
    e.flags = flags.flags;
    post(e);
}

void InputInjector::injectScroll(const ScrollData& data) {
    InputEvent e = InputEvent::scrollWheel();
    e.setIntegerField(EventField::scrollContinuous, data.continuous);
    e.setIntegerField(EventField::scrollDelta1, data.delta1);
    e.setIntegerField(EventField::scrollDelta2, data.delta2);
    e.setDoubleField(EventField::scrollFixed1, data.fixed1);
    e.setDoubleField(EventField::scrollFixed2, data.fixed2);
    e.setIntegerField(EventField::scrollPoint1, data.point1);
    e.setIntegerField(EventField::scrollPoint2, data.point2);
    e.setIntegerField(EventField::scrollPhase, data.scrollPhase);
    e.setIntegerField(EventField::momentumPhase, data.momentumPhase);
    e.flags = data.flags;
    e.location = cursor_;
    post(e);
}

void InputInjector::refreshCursorAfterPause() {
    // A gap of exactly motionPause still belongs to the same stream. Only moveMouse sets
    // lastMove_, so clicks do not extend a stream, and before the first move the pointer is read
    // each time.
    if (lastMove_ && clock_.now() - *lastMove_ <= motionPause)
        return;
    // The pointer may have been moved by other means during the pause. If its position is
    // unavailable, the tracked one stays in use.
    if (auto real = services_.pointerLocation())
        cursor_ = *real;
    // Within a stream of motion the displays are those read at its start.
    displaysFresh_ = false;
}

void InputInjector::moveMouse(double dx, double dy) {
    const auto rdx = roundedDelta(dx);
    const auto rdy = roundedDelta(dy);
    // Both deltas must be valid before any state changes, so a bad message moves nothing.
    if (!rdx || !rdy)
        return;
    refreshCursorAfterPause();
    // Set after the refresh, which would otherwise measure no time at all and never see a pause.
    lastMove_ = clock_.now();
    if (!displaysFresh_) {
        displays_ = services_.activeDisplayBounds();
        displaysFresh_ = true;
    }
    // The cursor moves by the unrounded deltas, so slow motion adds up: two moves of 0.4 shift it
    // by 0.8 although both delta fields read 0.
    cursor_ = clampToDisplays({cursor_.x + dx, cursor_.y + dy}, displays_);

    // With a button held, the move has to go out as a drag of that button.
    const auto [type, button] = EventType::motionType(buttonsDown_);
    InputEvent e = InputEvent::mouse(type, cursor_, button);
    e.setIntegerField(EventField::deltaX, *rdx);
    e.setIntegerField(EventField::deltaY, *rdy);
    e.flags = flags_;
    post(e);
    if (onMoved)
        onMoved(cursor_, dx, dy);
}

void InputInjector::postButton(std::int64_t button, bool down, std::int64_t clicks) {
    // The record changes before the event is posted, so moves that follow are drags after a press
    // and plain moves after the last release.
    if (down)
        buttonsDown_.insert(button);
    else
        buttonsDown_.erase(button);
    const std::uint32_t type = EventType::buttonType(button, down);
    refreshCursorAfterPause();
    InputEvent e = InputEvent::mouse(type, cursor_, button);
    // Counts below 2, including 0 and negative ones, are posted as a single click.
    e.setIntegerField(EventField::clickState, clicks >= 2 ? clicks : 1);
    e.flags = flags_;
    post(e);
}

void InputInjector::postSystemDefined(std::int16_t subtype, std::int64_t data1,
                                      std::int64_t data2) {
    InputEvent e = InputEvent::systemDefinedEvent(subtype, data1, data2);
    // The second-lowest byte of data1 picks the flags: 0x100A00 holds 0x0A there and gives 0xA00,
    // while any other value, as in 0x100B00, gives 0xB00.
    e.flags = ((data1 >> 8) & 0xFF) == 0x0A ? 0xA00 : 0xB00;
    post(e);
}

void InputInjector::releaseAll() {
    // How many, never which.
    qCDebug(lcInput) << "releasing" << keysDown_.size() << "keys and" << buttonsDown_.size()
                     << "buttons held for the peer";
    // Loops over a copy because entries are erased from the set on the way, here directly and for
    // the buttons inside postButton.
    const auto keys = keysDown_;
    for (std::uint16_t code : keys) {
        keysDown_.erase(code);
        InputEvent e = InputEvent::keyboard(code, false);
        e.flags = 0;
        post(e);
    }
    const auto buttons = buttonsDown_;
    // Buttons go up before the modifiers are cleared, so their events still carry the flags that
    // were in force.
    for (std::int64_t button : buttons)
        postButton(button, false, 1);
    // The mask leaves out Caps Lock, so if that is the only flag set, no event is posted and the
    // final reset alone drops it.
    if (flags_ & EventFlag::heldModifierMask) {
        flags_ = 0;
        InputEvent e = InputEvent::keyboard(55, true);
        e.type = EventType::flagsChanged;
        e.flags = 0;
        post(e);
    }
    keysDown_.clear();
    buttonsDown_.clear();
    flags_ = 0;
}

Point InputInjector::clampToDisplays(Point point, const std::vector<Rect>& displays) {
    // With no known displays there is nothing to clamp to, so the point is used as it is.
    if (displays.empty())
        return point;
    for (const Rect& d : displays) {
        if (d.contains(point))
            return point;
    }
    Point best = point;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const Rect& d : displays) {
        // The right and bottom edges lie outside a display, hence the -1. On a 1920 by 1080
        // display at the origin, (2000, 500) becomes (1919, 500).
        const Point clamped{std::min(std::max(point.x, d.x), d.x + d.width - 1),
                            std::min(std::max(point.y, d.y), d.y + d.height - 1)};
        const double distance = std::hypot(clamped.x - point.x, clamped.y - point.y);
        // Keeps the smallest shift, and the earlier display on a tie. With a 1280 by 720 display
        // added at (1920, 0), the point (2000, 900) is 81 from the first and 181 from the second,
        // so it lands at (1919, 900).
        if (distance < bestDistance) {
            bestDistance = distance;
            best = clamped;
        }
    }
    return best;
}

} // namespace tw
