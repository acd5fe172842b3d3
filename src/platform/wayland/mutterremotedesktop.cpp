#include "mutterremotedesktop.h"

#include "mutterremotedesktopproxy.h"
#include "mutterscreencastproxy.h"

#include "core/logging.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>

#include <linux/input-event-codes.h>

#include <algorithm>

namespace tw {

namespace {

const QString remoteDesktopPath = QStringLiteral("/org/gnome/Mutter/RemoteDesktop");
const QString screenCastService = QStringLiteral("org.gnome.Mutter.ScreenCast");
const QString screenCastPath = QStringLiteral("/org/gnome/Mutter/ScreenCast");
// Each call of the start-up waits at most this long: a hung compositor must not hold up the
// program for the bus's default 25 s.
constexpr int callTimeoutMs = 5000;

// Mutter's axes of a discrete scroll, and the flags of a continuous one.
constexpr std::uint32_t verticalAxis = 0;
constexpr std::uint32_t horizontalAxis = 1;
constexpr std::uint32_t axisFinish = 1u << 0;
constexpr std::uint32_t axisSourceFinger = 1u << 2;

// A stream parameter of D-Bus type (ii).
std::optional<std::pair<int, int>> intPair(const QVariant& value) {
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return std::nullopt;
    const auto argument = value.value<QDBusArgument>();
    if (argument.currentType() != QDBusArgument::StructureType)
        return std::nullopt;
    int a = 0;
    int b = 0;
    argument.beginStructure();
    argument >> a >> b;
    argument.endStructure();
    return std::pair{a, b};
}

} // namespace

bool MutterRemoteDesktop::offered(const QDBusConnection& bus) {
    return bus.isConnected() && bus.interface() &&
           bus.interface()->isServiceRegistered(QString::fromLatin1(service)).value();
}

MutterRemoteDesktop::MutterRemoteDesktop(QDBusConnection bus, const WaylandKeymap& keymap)
    : bus_(std::move(bus)), keymap_(keymap) {
    // Mutter ends every session of a program that leaves the bus, and a restarted mutter knows
    // none of the old ones.
    watcher_ = new QDBusServiceWatcher(QString::fromLatin1(service), bus_,
                                       QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this,
            &MutterRemoteDesktop::onClosed);
}

MutterRemoteDesktop::~MutterRemoteDesktop() {
    stop();
}

bool MutterRemoteDesktop::start(const QStringList& connectors) {
    stop();
    QString error;
    if (startSession(connectors, &error))
        return true;
    qCWarning(lcInput) << "GNOME remote-desktop session refused:" << error;
    stop();
    return false;
}

bool MutterRemoteDesktop::startSession(const QStringList& connectors, QString* error) {
    OrgGnomeMutterRemoteDesktopInterface remoteDesktop(QString::fromLatin1(service),
                                                       remoteDesktopPath, bus_);
    remoteDesktop.setTimeout(callTimeoutMs);
    const QDBusPendingReply<QDBusObjectPath> created = remoteDesktop.CreateSession();
    if (created.isError()) {
        *error = created.error().message();
        return false;
    }
    session_ = std::make_unique<OrgGnomeMutterRemoteDesktopSessionInterface>(
        QString::fromLatin1(service), created.value().path(), bus_);
    session_->setTimeout(callTimeoutMs);
    connect(session_.get(), &OrgGnomeMutterRemoteDesktopSessionInterface::Closed, this,
            &MutterRemoteDesktop::onClosed);
    const QString sessionId = session_->sessionId();
    if (sessionId.isEmpty()) {
        *error = QStringLiteral("no session id");
        return false;
    }

    OrgGnomeMutterScreenCastInterface screenCast(screenCastService, screenCastPath, bus_);
    screenCast.setTimeout(callTimeoutMs);
    const QDBusPendingReply<QDBusObjectPath> cast =
        screenCast.CreateSession({{QStringLiteral("remote-desktop-session-id"), sessionId}});
    if (cast.isError()) {
        *error = cast.error().message();
        return false;
    }
    OrgGnomeMutterScreenCastSessionInterface castSession(screenCastService, cast.value().path(),
                                                         bus_);
    castSession.setTimeout(callTimeoutMs);
    QStringList paths;
    for (const QString& connector : connectors.isEmpty() ? QStringList{QString()} : connectors) {
        const QDBusPendingReply<QDBusObjectPath> stream = castSession.RecordMonitor(connector, {});
        if (stream.isError()) {
            *error = stream.error().message();
            return false;
        }
        paths << stream.value().path();
    }

    const QDBusPendingReply<> started = session_->Start();
    if (started.isError()) {
        *error = started.error().message();
        return false;
    }
    // Where each stream's monitor lies in the layout: absolute motion is measured from there.
    for (const QString& path : paths) {
        OrgGnomeMutterScreenCastStreamInterface stream(screenCastService, path, bus_);
        stream.setTimeout(callTimeoutMs);
        const QVariantMap parameters = stream.parameters();
        const auto position = intPair(parameters.value(QStringLiteral("position")));
        const auto size = intPair(parameters.value(QStringLiteral("size")));
        if (position && size && size->first > 0 && size->second > 0) {
            streams_.push_back({path, Rect{double(position->first), double(position->second),
                                           double(size->first), double(size->second)}});
        }
    }
    capsLocked_ = session_->capsLockState();
    posted_.reset();
    return true;
}

void MutterRemoteDesktop::stop() {
    if (session_)
        session_->Stop();
    endSession();
}

void MutterRemoteDesktop::endSession() {
    session_.reset();
    streams_.clear();
    posted_.reset();
}

void MutterRemoteDesktop::onClosed() {
    if (!session_)
        return;
    qCInfo(lcInput) << "GNOME ended the remote-desktop session";
    endSession();
    Q_EMIT closed();
}

void MutterRemoteDesktop::key(std::uint32_t evdev, bool down) {
    session_->NotifyKeyboardKeycode(evdev, down);
    if (evdev == KEY_CAPSLOCK && down)
        capsLocked_ = !capsLocked_;
}

std::optional<bool> MutterRemoteDesktop::capsLocked() const {
    return capsLocked_;
}

void MutterRemoteDesktop::button(std::uint32_t evdev, bool down) {
    session_->NotifyPointerButton(static_cast<int>(evdev), down);
}

void MutterRemoteDesktop::moveTo(Point location, const std::vector<Rect>&) {
    const auto stream = std::find_if(streams_.begin(), streams_.end(),
                                     [&](const Stream& s) { return s.bounds.contains(location); });
    if (stream != streams_.end()) {
        session_->NotifyPointerMotionAbsolute(stream->path, location.x - stream->bounds.x,
                                              location.y - stream->bounds.y);
    } else if (posted_) {
        // A monitor that came after the session has no stream: the step from the last point.
        session_->NotifyPointerMotionRelative(location.x - posted_->x, location.y - posted_->y);
    } else {
        return;
    }
    posted_ = location;
}

void MutterRemoteDesktop::nudgePointer() {
    session_->NotifyPointerMotionRelative(0, 0);
}

void MutterRemoteDesktop::scroll(const Scroll& s) {
    if (s.clicks) {
        if (s.vertical != 0)
            session_->NotifyPointerAxisDiscrete(verticalAxis, static_cast<int>(s.vertical));
        if (s.horizontal != 0)
            session_->NotifyPointerAxisDiscrete(horizontalAxis, static_cast<int>(s.horizontal));
        return;
    }
    // The finish flag ends a finger's gesture (mutter 43 passes no axis_stop on for it).
    session_->NotifyPointerAxis(s.horizontal, s.vertical,
                                axisSourceFinger | (s.ended ? axisFinish : 0));
}

} // namespace tw
