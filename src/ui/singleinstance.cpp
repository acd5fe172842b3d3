#include "singleinstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QSysInfo>

namespace tw {

namespace {
const QByteArray openRequest = QByteArrayLiteral("open\n");
constexpr int waitMs = 1000;
} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), path_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath() {
    // Qt checks the folder: ours, mode 0700; an unusable $XDG_RUNTIME_DIR gives way to a private
    // folder of this user under the temporary one.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    const QString session = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && !session.isEmpty() &&
        QDir::cleanPath(runtime) == QDir::cleanPath(session))
        return runtime + QStringLiteral("/twinhollow.socket");
    // Outside the session's own folder the name carries the machine: several may share /tmp
    // or a home folder, and each must keep its own socket.
    const QString name =
        QStringLiteral("twinhollow-") + QSysInfo::machineHostName() + QStringLiteral(".socket");
    if (!runtime.isEmpty())
        return runtime + QLatin1Char('/') + name;
    return QDir::homePath() + QStringLiteral("/.") + name;
}

bool SingleInstance::claim() {
    QLocalSocket probe;
    probe.connectToServer(path_);
    if (probe.waitForConnected(waitMs)) {
        probe.write(openRequest);
        probe.waitForBytesWritten(waitMs);
        probe.disconnectFromServer();
        return false;
    }
    // Nobody answers: whatever socket is left there belongs to a program that has ended.
    QLocalServer::removeServer(path_);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path_))
        return true; // still run; only the second-start handover is lost
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* client = server_->nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                const QByteArray line = client->readLine(64);
                if (line == openRequest)
                    Q_EMIT openRequested();
                client->disconnectFromServer();
            });
        }
    });
    return true;
}

} // namespace tw
