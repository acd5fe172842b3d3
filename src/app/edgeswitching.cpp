#include "edgeswitching.h"

#include "appstate.h"
#include "controlcoordinator.h"

#include "input/inputinjector.h"
#include "link/peerlink.h"

#include <QSettings>

#include <array>

namespace tw {

namespace {

template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

constexpr std::array<const char*, 4> sideNames = {"left", "right", "above", "below"};

msg::ScreenSide wireSide(EdgeSwitch::Side side) {
    switch (side) {
    case EdgeSwitch::Side::left:
        return msg::ScreenSide::left;
    case EdgeSwitch::Side::right:
        return msg::ScreenSide::right;
    case EdgeSwitch::Side::above:
        return msg::ScreenSide::above;
    case EdgeSwitch::Side::below:
        return msg::ScreenSide::below;
    }
    return msg::ScreenSide::right;
}

EdgeSwitch::Side sideOf(msg::ScreenSide side) {
    switch (side) {
    case msg::ScreenSide::left:
        return EdgeSwitch::Side::left;
    case msg::ScreenSide::right:
        return EdgeSwitch::Side::right;
    case msg::ScreenSide::above:
        return EdgeSwitch::Side::above;
    case msg::ScreenSide::below:
        return EdgeSwitch::Side::below;
    }
    return EdgeSwitch::Side::right;
}

} // namespace

EdgeSwitching::EdgeSwitching(Services services, QObject* parent)
    : QObject(parent), services_(services), edgeSwitch_(services_.events, services_.clock) {
    enabled_ = services_.settings.value(AppState::edgeSwitchingKey, false).toBool();
    if (const std::optional<EdgeSwitch::Side> side =
            sideNamed(services_.settings.value(AppState::edgeSideKey).toString()))
        side_ = *side;
    if (available()) {
        services_.edgeWatch->onPush = [this](const EdgeWatch::Push& push) { pushed(push); };
        services_.edgeWatch->onDisplaysChanged = [this] { update(); };
    }
    services_.injector.onMoved = [this](Point cursor, double dx, double dy) {
        injectedMotion(cursor, dx, dy);
    };
    connect(&services_.link, &PeerLink::peerExtensionsChanged, this, &EdgeSwitching::update);
    ControlCoordinator& control = services_.control;
    connect(&control, &ControlCoordinator::inputPlaceChanged, this, &EdgeSwitching::update);
    connect(&control, &ControlCoordinator::edgeMessage, this, &EdgeSwitching::handle);
}

EdgeSwitching::~EdgeSwitching() {
    services_.injector.onMoved = {};
    if (services_.edgeWatch) {
        services_.edgeWatch->onPush = {};
        services_.edgeWatch->onDisplaysChanged = {};
        services_.edgeWatch->watch({}, side_);
    }
}

std::optional<EdgeSwitch::Side> EdgeSwitching::sideNamed(const QString& name) {
    for (std::size_t i = 0; i < sideNames.size(); ++i) {
        if (name == QLatin1String(sideNames[i]))
            return static_cast<EdgeSwitch::Side>(i);
    }
    return std::nullopt;
}

QString EdgeSwitching::nameOf(EdgeSwitch::Side side) {
    return QLatin1String(sideNames[static_cast<std::size_t>(side)]);
}

bool EdgeSwitching::available() const {
    return services_.edgeWatch && services_.edgeWatch->available();
}

void EdgeSwitching::setEnabled(bool enabled) {
    services_.settings.setValue(AppState::edgeSwitchingKey, enabled);
    if (enabled_ == enabled)
        return;
    enabled_ = enabled;
    Q_EMIT enabledChanged();
    update();
}

void EdgeSwitching::setSide(EdgeSwitch::Side side) {
    storeSide(side);
    services_.link.send(msg::EdgeSide{wireSide(side)});
}

void EdgeSwitching::storeSide(EdgeSwitch::Side side) {
    services_.settings.setValue(AppState::edgeSideKey, nameOf(side));
    if (side_ == side)
        return;
    side_ = side;
    Q_EMIT sideChanged();
    update();
}

bool EdgeSwitching::peerSpeaksEdge() const {
    return services_.link.peerSpeaks(QString::fromLatin1(MessageCodec::edgeSwitchExtension));
}

void EdgeSwitching::update() {
    const ControlCoordinator& control = services_.control;
    const bool connected = control.linkState() == AppState::LinkState::connected;
    QString unavailable;
    if (!available())
        unavailable = AppState::translatedText(AppState::edgeUnavailableDesktop);
    else if (connected && !peerSpeaksEdge())
        unavailable = AppState::translatedText(AppState::edgeUnavailablePeer);
    if (unavailable != unavailable_) {
        unavailable_ = unavailable;
        Q_EMIT unavailableChanged();
    }
    const bool usable = unavailable_.isEmpty() && enabled_ && connected && peerSpeaksEdge();
    edgeSwitch_.setSide(usable ? std::optional(side_) : std::nullopt);
    if (!available())
        return;
    // Out from here only while this machine has its own input.
    const bool watching = usable && control.target() == AppState::ControlTarget::local &&
                          !control.isBeingControlled();
    watchedSegments_ = watching ? edgeSwitch_.segments() : std::vector<EdgeSwitch::Segment>{};
    services_.edgeWatch->watch(watchedSegments_, side_);
}

void EdgeSwitching::handle(const Message& message) {
    ControlCoordinator& control = services_.control;
    const auto ignore = [](const auto&) {};
    std::visit(Overloaded{
                   [this](const msg::EdgeSide& m) {
                       // The peer's side seen from here is the opposite one; not sent back.
                       storeSide(EdgeSwitch::opposite(sideOf(m.side)));
                   },
                   [this, &control](const msg::EdgeEnter& m) {
                       if (control.isBeingControlled())
                           placePointerAtEdge(m.fraction, true);
                   },
                   [this, &control](const msg::EdgeReturn& m) {
                       if (control.target() != AppState::ControlTarget::remote || !enabled_)
                           return;
                       control.setTarget(AppState::ControlTarget::local);
                       placePointerAtEdge(m.fraction, false);
                   },
                   ignore,
               },
               message);
}

void EdgeSwitching::pushed(const EdgeWatch::Push& push) {
    ControlCoordinator& control = services_.control;
    if (!edgeSwitch_.side() || control.target() != AppState::ControlTarget::local ||
        control.isBeingControlled())
        return;
    // Not every change of the monitors is announced (one made by hand without an output is
    // not): a push against an edge that is no longer the outer one lifts it.
    if (edgeSwitch_.segments() != watchedSegments_) {
        update();
        return;
    }
    const std::optional<double> fraction =
        edgeSwitch_.push(push.at, push.dx, push.dy, push.buttonHeld);
    // Secure input keeps the pointer here without a notice: the user did not ask to switch.
    if (!fraction || control.secureInputOn())
        return;
    control.setTarget(AppState::ControlTarget::remote);
    if (control.target() == AppState::ControlTarget::remote)
        services_.link.send(msg::EdgeEnter{*fraction});
}

void EdgeSwitching::injectedMotion(Point cursor, double dx, double dy) {
    if (!services_.control.isBeingControlled() || !edgeSwitch_.side())
        return;
    const std::optional<double> fraction =
        edgeSwitch_.push(cursor, dx, dy, !services_.injector.buttonsDown().empty());
    if (fraction)
        services_.link.send(msg::EdgeReturn{*fraction});
}

void EdgeSwitching::placePointerAtEdge(double fraction, bool injected) {
    const std::optional<Point> at = edgeSwitch_.entryPoint(side_, fraction);
    if (!at)
        return;
    services_.events.warpPointer(*at);
    if (injected)
        services_.injector.setCursor(*at);
    // The motion that carried the pointer here is not a push back.
    edgeSwitch_.reset();
}

} // namespace tw
