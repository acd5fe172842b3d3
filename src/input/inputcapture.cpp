/*
 * Decides for each tapped event whether it stays on this computer, triggers a shortcut, feeds a
 * recording or goes to the peer. The tap calls handleEvent, which tests these cases in a fixed
 * order and calls forward only for what is left in remote mode. Shortcut and recording results are
 * queued, so their handlers run after the tap callback has returned, while onMessage runs inside
 * it. The setters keep the local state and the tap's own remote, recording and shortcut settings
 * in step.
 */
#include "inputcapture.h"

#include "core/logging.h"

#include <algorithm>
#include <cmath>

namespace tw {

using TapDecision = EventServices::TapDecision;

// Keeps a reference to services, which must outlive this object. The callback looks up
// onRefusedHotkeysChanged each time it runs, so that handler can be set or replaced later.
InputCapture::InputCapture(EventServices& services, QObject* parent)
    : QObject(parent), services_(services) {
    services_.setOnRefusedShortcutsChanged([this] {
        if (onRefusedHotkeysChanged)
            onRefusedHotkeysChanged();
    });
}

bool InputCapture::start() {
    if (services_.hasTap())
        return true;
    const bool made =
        services_.createTap([this](const InputEvent& event) { return handleEvent(event); });
    if (!made)
        qCWarning(lcInput) << "no input tap on this display (XInput 2.2 and XTest needed)";
    return made;
}

void InputCapture::setHotkeys(const HotkeyTable& hotkeys) {
    hotkeys_ = hotkeys;
    std::vector<Hotkey> list;
    // The whole list is sent on each change, in role order, and two roles with equal shortcuts add
    // two entries.
    for (const auto& [kind, hotkey] : hotkeys_)
        list.push_back(hotkey);
    services_.setTapShortcuts(list);
}

void InputCapture::setRemote(bool remote) {
    // An unchanged mode returns here, so the tap hears only of real switches.
    if (remote == remote_)
        return;
    remote_ = remote;
    qCInfo(lcInput) << (remote ? "forwarding input to the peer" : "input stays on this computer");
    services_.setTapRemote(remote);
}

void InputCapture::setOnRecord(RecordCallback callback) {
    // The tap is told only when recording turns on or off. Replacing one callback with another
    // leaves it recording.
    const bool was = isRecording();
    onRecord_ = std::move(callback);
    if (was != isRecording())
        services_.setTapRecording(isRecording());
}

void InputCapture::clearOnRecord() {
    setOnRecord({});
}

std::vector<HotkeyKind> InputCapture::refusedHotkeys() const {
    std::vector<HotkeyKind> kinds;
    // Refusals come back as shortcuts, not roles, so roles are found by equality, and two roles
    // sharing a refused shortcut are both listed.
    const auto refused = services_.refusedShortcuts();
    for (const auto& [kind, hotkey] : hotkeys_) {
        if (std::find(refused.begin(), refused.end(), hotkey) != refused.end())
            kinds.push_back(kind);
    }
    return kinds;
}

void InputCapture::endRecording(std::optional<Hotkey> result) {
    RecordCallback callback = std::move(onRecord_);
    // A moved-from std::function has an unspecified value, and isRecording depends on this one
    // being empty.
    onRecord_ = {};
    services_.setTapRecording(false);
    // Cleared before the call runs, so a recording reports at most once.
    QMetaObject::invokeMethod(
        this, [callback = std::move(callback), result] { callback(result); }, Qt::QueuedConnection);
}

TapDecision InputCapture::handleEvent(const InputEvent& event) {
    // These types are notices that the tap was switched off, not input. The tap is enabled again
    // here, as no further events would arrive otherwise.
    if (event.type == EventType::tapDisabledByTimeout ||
        event.type == EventType::tapDisabledByUserInput) {
        if (services_.hasTap())
            services_.enableTap();
        return TapDecision::pass;
    }
    // Events tagged by this program pass before anything else looks at them, so they cannot fire a
    // shortcut, end a recording or be sent to the peer.
    if (event.isInjected())
        return TapDecision::pass;

    if (event.type == EventType::keyDown || event.type == EventType::keyUp) {
        const auto code = static_cast<std::uint16_t>(event.integerField(EventField::keycode));
        const bool repeat = event.integerField(EventField::autorepeat) != 0;
        if (event.type == EventType::keyDown && isRecording()) {
            // Each key pressed while recording is swallowed, so its release must be too. Only one
            // code is remembered, that of the latest such press.
            swallowKeyUp_ = code;
            // A key that is merely held down can neither cancel nor finish the recording.
            if (repeat)
                return TapDecision::swallow;
            // Key 53 is Esc, and it cancels only without Shift, Control, Option or Command. With
            // Command it can be recorded like any other key.
            if (code == 53 && (event.flags & EventFlag::shortcutMask) == 0) {
                endRecording(std::nullopt);
                return TapDecision::swallow;
            }
            // A bare key or one with only Shift is no shortcut, so it is swallowed and recording
            // goes on.
            if ((event.flags & EventFlag::shortcutRequiredMask) == 0)
                return TapDecision::swallow;
            // Masked the same way as in matchHotkey, whose exact comparison would fail on leftover
            // side or Caps Lock bits.
            endRecording(Hotkey{code, event.flags & EventFlag::shortcutMask});
            return TapDecision::swallow;
        }
        if (event.type == EventType::keyDown) {
            if (const auto kind = matchHotkey(hotkeys_, code, event.flags)) {
                // A held shortcut fires once, and its repeats vanish without another call.
                if (repeat)
                    return TapDecision::swallow;
                swallowKeyUp_ = code;
                // The role is copied into the queued call. Whatever onHotkey does, such as
                // switching remote mode, therefore cannot affect the decision on this event.
                QMetaObject::invokeMethod(
                    this,
                    [this, k = *kind] {
                        if (onHotkey)
                            onHotkey(k);
                    },
                    Qt::QueuedConnection);
                return TapDecision::swallow;
            }
        } else if (swallowKeyUp_ == code) {
            swallowKeyUp_.reset();
            return TapDecision::swallow;
        }
    }

    // Remote mode swallows everything that gets this far, including events for which forward
    // builds no message.
    if (remote_) {
        forward(event);
        return TapDecision::swallow;
    }
    return TapDecision::pass;
}

void InputCapture::forward(const InputEvent& event) {
    std::optional<Message> message;
    switch (event.type) {
    case EventType::leftMouseDown:
    case EventType::rightMouseDown:
    case EventType::otherMouseDown:
    case EventType::leftMouseUp:
    case EventType::rightMouseUp:
    case EventType::otherMouseUp: {
        const bool down = event.type == EventType::leftMouseDown ||
                          event.type == EventType::rightMouseDown ||
                          event.type == EventType::otherMouseDown;
        message = msg::MouseButton{event.integerField(EventField::buttonNumber), down,
                                   event.integerField(EventField::clickState), event.flags};
        break;
    }
    case EventType::mouseMoved:
    case EventType::leftMouseDragged:
    case EventType::rightMouseDragged:
    case EventType::otherMouseDragged: {
        const double dx = event.doubleField(EventField::deltaX);
        const double dy = event.doubleField(EventField::deltaY);
        // An event without motion sends nothing, but it still reaches holdPointer below.
        if (dx != 0 || dy != 0)
            message = msg::MouseMove{dx, dy};
        break;
    }
    case EventType::keyDown:
    case EventType::keyUp:
        message = msg::Key{static_cast<std::uint16_t>(event.integerField(EventField::keycode)),
                           event.type == EventType::keyDown, event.flags,
                           event.integerField(EventField::autorepeat) != 0};
        break;
    case EventType::flagsChanged:
        message = msg::Flags{static_cast<std::uint16_t>(event.integerField(EventField::keycode)),
                             event.flags};
        break;
    case EventType::scrollWheel: {
        // Copies the delta, fixed and point values and both phases, the same set
        // InputInjector::injectScroll writes back into an event.
        ScrollData d;
        d.delta1 = event.integerField(EventField::scrollDelta1);
        d.delta2 = event.integerField(EventField::scrollDelta2);
        d.fixed1 = event.doubleField(EventField::scrollFixed1);
        d.fixed2 = event.doubleField(EventField::scrollFixed2);
        d.point1 = event.integerField(EventField::scrollPoint1);
        d.point2 = event.integerField(EventField::scrollPoint2);
        d.continuous = event.integerField(EventField::scrollContinuous);
        d.scrollPhase = event.integerField(EventField::scrollPhase);
        d.momentumPhase = event.integerField(EventField::momentumPhase);
        d.flags = event.flags;
        message = msg::Scroll{d};
        break;
    }
    case EventType::systemDefined:
        if (event.subtype == 8)
            message = msg::SystemDefined{8, event.data1, event.data2};
        break;
    default:
        break;
    }
    if (message && onMessage)
        onMessage(*message);
    holdPointer(event);
}

void InputCapture::holdPointer(const InputEvent& event) {
    switch (event.type) {
    case EventType::mouseMoved:
    case EventType::leftMouseDragged:
    case EventType::rightMouseDragged:
    case EventType::otherMouseDragged:
        break;
    default:
        return;
    }
    if (std::abs(event.location.x - parkedLocation_.x) > 1.0 ||
        std::abs(event.location.y - parkedLocation_.y) > 1.0) {
        services_.warpPointer(parkedLocation_);
        services_.associateMouseAndCursor(false);
    }
}

} // namespace tw
