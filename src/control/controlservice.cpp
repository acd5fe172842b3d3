#include "controlservice.h"

#include "controldescriptionadaptor.h"
#include "controlobject.h"
#include "controlpropertiesadaptor.h"
#include "controlprotocol.h"
#include "controlstatemirror.h"
#include "twinhollow1adaptor.h"
#include "twinhollow1proxy.h"

#include <QDBusConnectionInterface>

#include <dbus/dbus.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace tw {

ControlService::Claim ControlService::claimName(QDBusConnection bus) {
    QDBusConnectionInterface* daemon = bus.isConnected() ? bus.interface() : nullptr;
    if (!daemon)
        return Claim::noBus;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        daemon->registerService(control::serviceName, QDBusConnectionInterface::DontQueueService,
                                QDBusConnectionInterface::DontAllowReplacement);
    // A call that fails counts as no bus, so taken is left for a valid reply that did not make us
    // the owner.
    if (!reply.isValid())
        return Claim::noBus;
    switch (reply.value()) {
    case QDBusConnectionInterface::ServiceRegistered:
        return Claim::owned;
    case QDBusConnectionInterface::ServiceNotRegistered:
    case QDBusConnectionInterface::ServiceQueued:
        return Claim::taken;
    }
    return Claim::taken;
}

bool ControlService::requestShowPanel(QDBusConnection bus, int timeoutMs) {
    if (!bus.isConnected())
        return false;
    Twinhollow1Proxy program(control::serviceName, control::objectPath, bus);
    program.setTimeout(timeoutMs);
    QDBusPendingReply<> reply = program.showPanel();
    reply.waitForFinished();
    return reply.isValid();
}

bool ControlService::isPrivateBus(const QDBusConnection& bus) {
    auto* connection = static_cast<DBusConnection*>(bus.internalPointer());
    int fd = -1;
    if (!bus.isConnected() || !connection || !dbus_connection_get_socket(connection, &fd))
        return false;
    sockaddr_un address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sun_family != AF_UNIX)
        return false;
    // The reported length covers the family field too; zero left over means a socket without a
    // name.
    const auto pathLength = static_cast<std::size_t>(length) - offsetof(sockaddr_un, sun_path);
    // Abstract sockets (a leading NUL) and TCP have no permissions to go by.
    if (pathLength == 0 || address.sun_path[0] == '\0')
        return false;
    // The length may or may not count a terminating NUL, so the path ends at the first NUL or at
    // the length.
    const QByteArray path(address.sun_path,
                          static_cast<qsizetype>(strnlen(address.sun_path, pathLength)));
    // 077 masks the bits of group and others: 0700 passes, 0755 leaves 055 and fails. lstat judges
    // a symbolic link itself, not its target.
    const auto ownAndClosed = [](const QByteArray& file) {
        struct stat info {};
        return ::lstat(file.constData(), &info) == 0 && info.st_uid == ::getuid() &&
               (info.st_mode & 077) == 0;
    };
    const qsizetype slash = path.lastIndexOf('/');
    // One closed level is enough: for /run/user/1000/bus the folder /run/user/1000 is tried
    // second. slash > 0 leaves out a bare name and the root folder.
    return ownAndClosed(path) || (slash > 0 && ownAndClosed(path.left(slash)));
}

ControlService::ControlService(AppState& state, QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), busIsPrivate_(isPrivateBus(bus_)) {
    control::registerTypes();
    mirror_ = std::make_unique<ControlStateMirror>(state, Twinhollow1Adaptor::staticMetaObject,
                                                   bus_, busIsPrivate_);
    object_ = std::make_unique<ControlObject>(state, *mirror_);
    connect(object_.get(), &ControlObject::showPanelRequested, this,
            &ControlService::showPanelRequested);
    // The adaptors are children of the object and go with it.
    const auto* interface = new Twinhollow1Adaptor(object_.get());
    new ControlPropertiesAdaptor(*interface, *object_);
    new ControlDescriptionAdaptor(*interface, *object_);
    mirror_->attach(*object_);
    exported_ = bus_.isConnected() && bus_.registerObject(control::objectPath, object_.get(),
                                                          QDBusConnection::ExportAdaptors);
}

ControlService::~ControlService() {
    if (exported_)
        bus_.unregisterObject(control::objectPath);
}

} // namespace tw
