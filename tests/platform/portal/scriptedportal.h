#pragma once

// The scripted portal service (scriptedportal.py) as a child process on the test's session
// bus, and its controls.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTest>

namespace tw::test {

class ScriptedPortal {
  public:
    static inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");

    ~ScriptedPortal() { stop(); }

    // Bounded: the service owns its name within the time, or the start failed.
    bool start(const QStringList& arguments = {}) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(TW_DEBIAN_PYTHON),
                       QStringList{QStringLiteral(TW_SCRIPTED_PORTAL)} + arguments);
        if (!process_.waitForStarted(10000) || !process_.waitForReadyRead(20000))
            return false;
        return process_.readLine().trimmed() == "ready" && registered();
    }

    // Closing its input ends it; a service that does not go is killed, by its own pid.
    void stop() {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }

    bool registered() const {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(service);
    }

    void setAnswer(const QString& method, uint response) {
        control().call(QStringLiteral("SetAnswer"), method, response);
    }
    void setTrigger(const QString& id, const QString& trigger) {
        control().call(QStringLiteral("SetTrigger"), id, trigger);
    }
    void closeSessions() { control().call(QStringLiteral("CloseSessions")); }
    void announceTriggers() { control().call(QStringLiteral("AnnounceTriggers")); }
    void activate(const QString& id) { control().call(QStringLiteral("Activate"), id); }
    void reset() { control().call(QStringLiteral("Reset")); }
    uint dialogs() {
        const QDBusReply<uint> reply = control().call(QStringLiteral("Dialogs"));
        return reply.value();
    }
    uint openSessions() {
        const QDBusReply<uint> reply = control().call(QStringLiteral("OpenSessions"));
        return reply.value();
    }

    // Every call received, in order: {"method": "rd.Start", "args": [...]}.
    QJsonArray calls() {
        const QDBusReply<QString> reply = control().call(QStringLiteral("Calls"));
        return QJsonDocument::fromJson(reply.value().toUtf8()).array();
    }
    QStringList methods() {
        QStringList names;
        for (const QJsonValue& call : calls())
            names << call[QStringLiteral("method")].toString();
        return names;
    }
    // The arguments of every call of one method.
    QList<QJsonArray> argumentsOf(const QString& method) {
        QList<QJsonArray> found;
        for (const QJsonValue& call : calls()) {
            if (call[QStringLiteral("method")].toString() == method)
                found << call[QStringLiteral("args")].toArray();
        }
        return found;
    }

  private:
    QDBusInterface control() {
        return QDBusInterface(service, QStringLiteral("/org/freedesktop/portal/desktop"),
                              QStringLiteral("org.twinhollow.test.ScriptedPortal"),
                              QDBusConnection::sessionBus());
    }

    QProcess process_;
};

} // namespace tw::test
