#include "controlservice.h"

#include "controladaptor.h"
#include "controlprotocol.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace tw {

ControlService::Claim ControlService::claimName(QDBusConnection bus) {
    QDBusConnectionInterface* daemon = bus.isConnected() ? bus.interface() : nullptr;
    if (!daemon)
        return Claim::noBus;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        daemon->registerService(control::serviceName, QDBusConnectionInterface::DontQueueService,
                                QDBusConnectionInterface::DontAllowReplacement);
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
    return bus.call(call, QDBus::Block, timeoutMs).type() == QDBusMessage::ReplyMessage;
}

ControlService::ControlService(AppState& state, QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
    control::registerTypes();
    adaptor_ = new ControlAdaptor(state, *this);
    exported_ = bus_.isConnected() &&
                bus_.registerObject(control::objectPath, this, QDBusConnection::ExportAdaptors);
}

ControlService::~ControlService() {
    if (exported_)
        bus_.unregisterObject(control::objectPath);
}

} // namespace tw
