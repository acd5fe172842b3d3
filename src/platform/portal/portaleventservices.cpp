#include "portaleventservices.h"

#include "platform/evdev/evdevkeytable.h"

namespace tw {

namespace {
constexpr int xKeycodeOffset = 8;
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
    case RemoteDesktopPortal::State::started:
        device_.started(activeDisplayBounds());
        return;
    case RemoteDesktopPortal::State::ended:
        // The desktop dropped whatever the session held.
        poster_.forgetHeld();
        return;
    case RemoteDesktopPortal::State::idle:
    case RemoteDesktopPortal::State::absent:
    case RemoteDesktopPortal::State::starting:
    case RemoteDesktopPortal::State::refused:
        return;
    }
}

bool PortalEventServices::post(const InputEvent& event, PostLocation location) {
    return poster_.post(event, location, activeDisplayBounds());
}

void PortalEventServices::postModifierRelease() {
    poster_.postModifierRelease();
}

void PortalEventServices::releaseHeld() {
    poster_.releaseHeld();
}

std::optional<Point> PortalEventServices::pointerLocation() {
    return device_.location();
}

void PortalEventServices::warpPointer(Point location) {
    poster_.warpPointer(location, activeDisplayBounds());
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
