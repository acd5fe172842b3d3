#include "clipboardownerprocess.h"

#include <QSignalSpy>
#include <QStringList>

namespace {

constexpr int waitMs = 10000;

} // namespace

bool ClipboardOwnerProcess::start(const QProcessEnvironment& env,
                                  const std::map<QString, QByteArray>& content) {
    QStringList arguments;
    for (const auto& [type, bytes] : content)
        arguments << type << QString::fromUtf8(bytes);
    process_.setProcessEnvironment(env);
    process_.start(QStringLiteral(TW_WAYLAND_CLIPBOARD_OWNER), arguments);
    if (!process_.waitForStarted(waitMs))
        return false;
    QSignalSpy output(&process_, &QProcess::readyReadStandardOutput);
    return output.wait(waitMs) && process_.readAllStandardOutput().startsWith("OWNER");
}

ClipboardOwnerProcess::~ClipboardOwnerProcess() {
    process_.kill();
    process_.waitForFinished(waitMs);
}
