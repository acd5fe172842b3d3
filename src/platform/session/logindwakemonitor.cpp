/*
 * Subscribes to logind's sleep signal on the given bus for the lifetime of the object and calls
 * the handler on each wake.
 */
#include "logindwakemonitor.h"

namespace tw {
namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSignal = QStringLiteral("PrepareForSleep");
} // namespace

LogindWakeMonitor::LogindWakeMonitor(QDBusConnection bus) : bus_(std::move(bus)) {
    // Naming the service makes QtDBus accept the signal only from that name's owner.
    if (bus_.isConnected())
        subscribed_ =
            bus_.connect(kService, kPath, kInterface, kSignal, this, SLOT(onPrepareForSleep(bool)));
}

LogindWakeMonitor::~LogindWakeMonitor() {
    if (subscribed_)
        bus_.disconnect(kService, kPath, kInterface, kSignal, this, SLOT(onPrepareForSleep(bool)));
}

void LogindWakeMonitor::setHandler(std::function<void()> handler) {
    handler_ = std::move(handler);
}

// QtDBus finds this slot by the text in SLOT(), so a changed name or signature shows only at run
// time.
void LogindWakeMonitor::onPrepareForSleep(bool sleeping) {
    // True announces the sleep; a wake with no handler set is dropped.
    if (!sleeping && handler_)
        handler_();
}

} // namespace tw
