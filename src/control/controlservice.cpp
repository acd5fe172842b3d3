/*
 * Puts the program on a D-Bus bus under one fixed name and judges who may drive it. claimName
 * tries to take the name, and requestShowPanel reaches whichever process holds it. A constructed
 * service works out once whether the bus socket is closed to other users, then attaches its
 * adaptors and registers itself as the exported object. For a call from the bus, callerAllowed
 * compares the sender's uid with ours and remembers the senders it accepted, while refuse sends
 * the error reply.
 */
#include "controlservice.h"

#include "controladaptor.h"
#include "controldescriptionadaptor.h"
#include "controlpropertiesadaptor.h"
#include "controlprotocol.h"

#include "core/logging.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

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
    const QDBusMessage call =
        QDBusMessage::createMethodCall(control::serviceName, control::objectPath,
                                       control::interfaceName, QStringLiteral("showPanel"));
    // Blocks for up to timeoutMs. An error reply and a timeout both come back as an error message,
    // so either gives false.
    return bus.call(call, QDBus::Block, timeoutMs).type() == QDBusMessage::ReplyMessage;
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

bool ControlService::callerAllowed() {
    if (!calledFromDBus())
        return true;
    const QString sender = message().service();
    if (allowedCallers_.contains(sender))
        return true;
    QDBusConnectionInterface* daemon = connection().interface();
    const QDBusReply<uint> uid = daemon ? daemon->serviceUid(sender) : QDBusReply<uint>();
    // A failed lookup refuses the caller too. Refusals are not remembered, so the next call asks
    // again.
    if (!uid.isValid() || uid.value() != ::getuid()) {
        qCWarning(lcControl).noquote() << "refused a caller of another user:" << sender;
        refuse(control::errors::accessDenied,
               QStringLiteral("Only programs of the user who runs Twinhollow may control it."));
        return false;
    }
    // Unique names are never reused on a bus, so the answer holds for the caller's lifetime.
    allowedCallers_.insert(sender);
    return true;
}

void ControlService::refuse(const QString& name, const QString& text) {
    qCInfo(lcControl).noquote() << "refused:" << name;
    if (calledFromDBus())
        sendErrorReply(name, text);
}

ControlService::ControlService(AppState& state, QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), busIsPrivate_(isPrivateBus(bus_)) {
    control::registerTypes();
    adaptor_ = new ControlAdaptor(state, *this);
    new ControlPropertiesAdaptor(*adaptor_, *this);
    new ControlDescriptionAdaptor(*this);
    // ExportAdaptors covers the adaptors attached to this object, so they are created first.
    exported_ = bus_.isConnected() &&
                bus_.registerObject(control::objectPath, this, QDBusConnection::ExportAdaptors);
}

ControlService::~ControlService() {
    if (exported_)
        bus_.unregisterObject(control::objectPath);
}

} // namespace tw
