#include "injectorfixture.h"

#include <QTest>

#include <linux/input-event-codes.h>

using namespace tw;
using namespace Qt::StringLiterals;

bool InjectorFixture::start(std::unique_ptr<WaylandEventServices> services,
                            const QProcessEnvironment& env, const Focus& focus) {
    services_ = std::move(services);
    if (!services_) {
        error_ = "the event services did not open";
        return false;
    }
    if (!client_.start(env)) {
        error_ = "the test client did not start: " + client_.all().join(u'|').toUtf8();
        return false;
    }
    if (focus && !focus(*services_, client_)) {
        error_ = "the main window did not get the keyboard: " + client_.all().join(u'|').toUtf8();
        return false;
    }
    injector_ = std::make_unique<InputInjector>(*services_, clock_);
    client_.mark();
    return true;
}

QByteArray InjectorFixture::seen() const {
    return client_.since().join(u'|').toUtf8();
}

QString InjectorFixture::at(Point p) {
    return u"%1 %2"_s.arg(p.x, 0, 'f', 2).arg(p.y, 0, 'f', 2);
}

void InjectorFixture::modifierRows() {
    QTest::addColumn<quint64>("flags");
    QTest::addColumn<QString>("expected");
    using namespace EventFlag;
    QTest::newRow("shift") << quint64{shift | leftShift} << u"modifiers Shift"_s;
    QTest::newRow("control") << quint64{control | leftControl} << u"modifiers Control"_s;
    QTest::newRow("option") << quint64{option | leftOption} << u"modifiers Mod1"_s;
    QTest::newRow("command shift, no sides")
        << quint64{command | shift} << u"modifiers Shift Mod4"_s;
}

void InjectorFixture::buttonRows() {
    QTest::addColumn<qint64>("button");
    QTest::addColumn<int>("evdev");
    QTest::newRow("left") << qint64{0} << BTN_LEFT;
    QTest::newRow("right") << qint64{1} << BTN_RIGHT;
    QTest::newRow("middle") << qint64{2} << BTN_MIDDLE;
    QTest::newRow("back") << qint64{3} << BTN_SIDE;
    QTest::newRow("forward") << qint64{4} << BTN_EXTRA;
}

void InjectorFixture::clampRows() {
    QTest::addColumn<Point>("start");
    QTest::addColumn<Point>("delta");
    QTest::addColumn<Point>("expected");
    QTest::newRow("inside") << Point{1000, 500} << Point{3, -4} << Point{1003, 496};
    QTest::newRow("below the main one") << Point{1000, 500} << Point{0, 600} << Point{1000, 1079};
    QTest::newRow("onto the second") << Point{1900, 500} << Point{100, 0} << Point{2000, 500};
    QTest::newRow("below the second") << Point{3000, 500} << Point{0, 500} << Point{3000, 899};
    QTest::newRow("off the right") << Point{3000, 100} << Point{1000, 0} << Point{3359, 100};
    QTest::newRow("off the top left") << Point{100, 100} << Point{-150, -150} << Point{0, 0};
}

void InjectorFixture::keyTypes(std::uint16_t code, quint64 flags, const QString& expected) {
    injector_->handle(msg::Key{code, true, flags, false});
    injector_->handle(msg::Key{code, false, flags, false});
    QTRY_VERIFY2_WITH_TIMEOUT(client_.has(expected), seen().constData(), waitMs);
}

void InjectorFixture::flagsReachClient(quint64 flags, const QString& expected) {
    injector_->handle(msg::Flags{0x38, flags});
    QTRY_VERIFY2_WITH_TIMEOUT(client_.has(expected), seen().constData(), waitMs);
    client_.mark();
    injector_->handle(msg::Flags{0x38, 0});
    QTRY_VERIFY2_WITH_TIMEOUT(client_.last(u"modifiers"_s) == u"modifiers"_s, seen().constData(),
                              waitMs);
}

void InjectorFixture::buttonReachesClient(qint64 button, int evdev) {
    injector_->setCursor({960, 540});
    client_.mark();
    injector_->handle(msg::MouseButton{button, true, 1, 0});
    injector_->handle(msg::MouseButton{button, false, 1, 0});
    const QString down = u"button %1 1"_s.arg(evdev);
    const QString up = u"button %1 0"_s.arg(evdev);
    QTRY_VERIFY2_WITH_TIMEOUT(client_.has(up), seen().constData(), waitMs);
    QVERIFY(client_.since().indexOf(down) >= 0);
    QVERIFY(client_.since().indexOf(down) < client_.since().indexOf(up));
}

void InjectorFixture::scrollReachesClient(const ScrollData& data, const QStringList& expected) {
    injector_->handle(msg::Scroll{data});
    for (const QString& line : expected)
        QTRY_VERIFY2_WITH_TIMEOUT(client_.has(line), seen().constData(), waitMs);
}

void InjectorFixture::moveClamped(Point delta, Point expected) {
    client_.mark();
    injector_->handle(msg::MouseMove{delta.x, delta.y});
    QCOMPARE(injector_->cursor(), expected);
    QCOMPARE(services_->pointerLocation(), expected);
    QTRY_VERIFY2_WITH_TIMEOUT(client_.has(u"motion "_s + at(expected)) ||
                                  client_.has(u"pointer-enter "_s + at(expected)),
                              seen().constData(), waitMs);
}

void InjectorFixture::releaseAllLeavesNothingHeld() {
    injector_->setCursor({960, 540});
    client_.mark();
    const quint64 held = EventFlag::command | EventFlag::shift | EventFlag::leftShift;
    injector_->handle(msg::Flags{0x37, held});
    injector_->handle(msg::Key{0x00, true, held, false});
    injector_->handle(msg::Key{0x01, true, held, false});
    injector_->handle(msg::MouseButton{0, true, 1, held});
    injector_->handle(msg::MouseButton{2, true, 1, held});
    QTRY_VERIFY2_WITH_TIMEOUT(client_.has(u"button 274 1"_s), seen().constData(), waitMs);
    QVERIFY(client_.has(u"modifiers Shift Mod4"_s));
    client_.mark();
    injector_->releaseAll();
    QTRY_VERIFY2_WITH_TIMEOUT(client_.has(u"button 274 0"_s) && client_.has(u"button 272 0"_s) &&
                                  client_.last(u"modifiers"_s) == u"modifiers"_s,
                              seen().constData(), waitMs);
    for (const char* key : {"key 30 0", "key 31 0", "key 42 0", "key 125 0"})
        QVERIFY2(!client_.since().filter(QString::fromLatin1(key)).isEmpty(), key);
}
