#include "singleinstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace tw {

namespace {
const QByteArray openRequest = QByteArrayLiteral("open\n");
constexpr int waitMs = 1000;
} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent)
    , path_(std::move(socketPath))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return runtime + QStringLiteral("/twinhollow.socket");
    return QDir::tempPath() + QStringLiteral("/twinhollow-") + QString::number(getuid())
        + QStringLiteral(".socket");
}

bool SingleInstance::claim()
{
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
