#include "waylandhosts.h"

#include <QCoreApplication>
#include <QTest>

// Last: the X11 headers define macros that clash with Qt's names.
#include "xtestclient.h"

using namespace Qt::StringLiterals;
using tw::test::XTestClient;

namespace tw::e2e {

namespace {

constexpr int inputMs = 5000;
// X key codes are evdev codes plus 8.
constexpr int xKeyA = 30 + 8;

} // namespace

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
    return describeBoth(*a_, *b_) + '\n' + client_.since().join(u'|').toUtf8();
}

bool WaylandHosts::modes(const QString& modeA, const QString& modeB, int timeoutMs) {
    return inModes(*a_, *b_, modeA, modeB, timeoutMs, true);
}

std::function<void()> WaylandHosts::idle() {
    return [] { QCoreApplication::processEvents(); };
}

bool WaylandHosts::post(const QStringList& commands) {
    for (const QString& c : commands) {
        if (!(post_ ? post_(c) : client_.send(c)))
            return false;
    }
    return true;
}

bool WaylandHosts::driveB() {
    return a_->ctl({u"mode"_s, u"other"_s}).ok() && modes(u"peer"_s, u"thisMac"_s);
}

bool WaylandHosts::goToThisMac() {
    // Control, Option (Alt), Command (Super) and the left arrow.
    return post({u"key 29 1"_s, u"key 56 1"_s, u"key 125 1"_s, u"key 105 1"_s, u"key 105 0"_s,
                 u"key 125 0"_s, u"key 56 0"_s, u"key 29 0"_s}) &&
           modes(u"thisMac"_s, u"peer"_s);
}

bool WaylandHosts::separate() {
    return b_->ctl({u"mode"_s, u"separate"_s}).ok() && modes(u"separate"_s, u"separate"_s);
}

bool WaylandHosts::motionArrivesOnB() {
    XTestClient& xb = b_->x();
    const auto start = xb.pointer();
    xb.clear();
    return post({u"rel 40 30"_s}) && xb.waitFor(
                                         [&](const XTestClient::Event& e) {
                                             return e.type == XI_Motion &&
                                                    static_cast<int>(e.x) == start.first + 40 &&
                                                    static_cast<int>(e.y) == start.second + 30;
                                         },
                                         inputMs, idle());
}

void WaylandHosts::checkFocusTakenOnA(const std::function<bool()>& takeFocus) {
    QVERIFY2(driveB(), both().constData());
    XTestClient& xb = b_->x();
    xb.clear();
    QVERIFY(post({u"key 30 1"_s, u"button 272 1"_s}));
    QVERIFY2(
        xb.waitFor(
            [](const XTestClient::Event& e) { return e.type == XI_ButtonPress && e.detail == 1; },
            inputMs, idle()),
        both().constData());
    QVERIFY(xb.keysDown().test(xKeyA));

    QVERIFY2(takeFocus(), both().constData());
    QVERIFY2(modes(u"separate"_s, u"separate"_s), both().constData());
    QVERIFY2(a_->text(u"notice"_s).startsWith(u"Control returned to this Mac"_s),
             both().constData());
    QVERIFY2(
        b_->waitUntil([&] { return !xb.keysDown().test(xKeyA) && xb.buttonsDown() == 0; }, inputMs),
        both().constData());
    QVERIFY(post({u"key 30 0"_s, u"button 272 0"_s}));
}

} // namespace tw::e2e
