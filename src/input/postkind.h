#pragma once

#include "inputevent.h"

#include <cstdint>
#include <optional>

namespace tw {

// What a posting backend makes of an event, by its type. Every backend groups the types this
// way; a type none has a form for (a tablet's, the tap's own notices) posts nothing.
enum class PostKind { key, modifiers, buttonDown, buttonUp, motion, scroll, media };

constexpr std::optional<PostKind> postKind(std::uint32_t type) {
    switch (type) {
    case EventType::keyDown:
    case EventType::keyUp:
        return PostKind::key;
    case EventType::flagsChanged:
        return PostKind::modifiers;
    case EventType::leftMouseDown:
    case EventType::rightMouseDown:
    case EventType::otherMouseDown:
        return PostKind::buttonDown;
    case EventType::leftMouseUp:
    case EventType::rightMouseUp:
    case EventType::otherMouseUp:
        return PostKind::buttonUp;
    case EventType::mouseMoved:
    case EventType::leftMouseDragged:
    case EventType::rightMouseDragged:
    case EventType::otherMouseDragged:
        return PostKind::motion;
    case EventType::scrollWheel:
        return PostKind::scroll;
    case EventType::systemDefined:
        return PostKind::media;
    default:
        return std::nullopt;
    }
}

} // namespace tw
