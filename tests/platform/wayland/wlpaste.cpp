#include "wlpaste.h"

#include <QProcess>
#include <QSignalSpy>

namespace {

constexpr int waitMs = 10000;

} // namespace

WlPaste WlPaste::run(const QProcessEnvironment& env, const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(env);
    QSignalSpy done(&process, &QProcess::finished);
    process.start(QStringLiteral("wl-paste"),
                  QStringList{QStringLiteral("--no-newline")} + arguments);
    WlPaste result;
    if (!process.waitForStarted(waitMs))
        return result;
    if (!done.wait(waitMs)) {
        process.kill();
        process.waitForFinished(waitMs);
        return result;
    }
    result.finished = true;
    result.exitCode = process.exitCode();
    result.bytes = process.readAllStandardOutput();
    return result;
}
