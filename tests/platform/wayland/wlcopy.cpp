#include "wlcopy.h"

namespace {

constexpr int waitMs = 10000;

} // namespace

bool WlCopy::start(const QProcessEnvironment& env, const QString& type, const QByteArray& bytes,
                   const QStringList& arguments) {
    process_.setProcessEnvironment(env);
    process_.start(QStringLiteral("wl-copy"),
                   QStringList{QStringLiteral("--foreground"), QStringLiteral("--type"), type} +
                       arguments);
    if (!process_.waitForStarted(waitMs))
        return false;
    process_.write(bytes);
    process_.closeWriteChannel();
    return true;
}

WlCopy::~WlCopy() {
    process_.kill();
    process_.waitForFinished(waitMs);
}
