#include "waylandhosts.h"

#include <QCoreApplication>

// Last: the X11 headers define macros that clash with Qt's names.
#include "xtestclient.h"

using namespace Qt::StringLiterals;

namespace tw::e2e {

bool WaylandHosts::start(Compositor compositor, const std::function<bool(QString*)>& prepare,
                         QString* error) {
    const Paths paths = defaultPaths();
    if (paths.lab.isEmpty()) {
        *error = u"run under tests/tools/in-testhosts.sh"_s;
        return false;
    }
    a_ = std::make_unique<Host>(u"a"_s, paths);
    b_ = std::make_unique<Host>(u"b"_s, paths);
    if (!a_->startSession(false, error, compositor) || !b_->startSession(false, error))
        return false;
    // The client's window first: the program's pointer starts over it.
    const QStringList command = a_->sessionCommand({QStringLiteral(TW_WAYLAND_TESTCLIENT)});
    if (!client_.start(command.first(), command.mid(1), 1)) {
        *error = u"the test client did not start\n"_s + a_->describe();
        return false;
    }
    if (prepare && !prepare(error))
        return false;
    if (!a_->startProgram({u"--no-tray"_s}, error) || !b_->startProgram({u"--no-tray"_s}, error))
        return false;
    if (!b_->x().ok()) {
        *error = u"no physical devices on B's display"_s;
        return false;
    }
    // The compositor offers posting and the capture window's protocols.
    if (!a_->waitFor(u"hasAccessibility"_s, true, 10000)) {
        *error = u"A cannot post\n"_s + QString::fromUtf8(both());
        return false;
    }
    if (!a_->waitFor(u"hasInputMonitoring"_s, true, 10000)) {
        *error = u"A cannot capture\n"_s + QString::fromUtf8(both());
        return false;
    }
    if (!pairHosts(*a_, *b_, error)) {
        *error += QString::fromUtf8(both());
        return false;
    }
    b_->x().showWindow();
    return true;
}

void WaylandHosts::stopPrograms() {
    if (a_)
        a_->stopProgram();
    if (b_)
        b_->stopProgram();
}

QByteArray WaylandHosts::both() {
    QString text = a_->describe();
    text += u'\n' + b_->describe() + u'\n' + client_.since().join(u'|');
    return text.toUtf8();
}

bool WaylandHosts::modes(const QString& modeA, const QString& modeB, int timeoutMs) {
    return a_->waitUntil(
        [&] {
            b_->refresh();
            return a_->text(u"controlMode"_s) == modeA && b_->text(u"controlMode"_s) == modeB;
        },
        timeoutMs);
}

std::function<void()> WaylandHosts::idle() {
    return [] { QCoreApplication::processEvents(); };
}

} // namespace tw::e2e
