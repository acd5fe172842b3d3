// The RemoteDesktop client against a scripted portal service on a private session bus:
// requests and their responses, refused consent, a session the desktop closes, the restore
// token, and what is posted.
#include "scriptedportal.h"

#include "input/inputevent.h"
#include "platform/portal/portaleventservices.h"

#include <QSignalSpy>

#include <memory>

using namespace tw;
using namespace tw::test;
using namespace Qt::StringLiterals;
using State = RemoteDesktopPortal::State;

namespace {

constexpr int bound = 10000;
// The evdev code the tests post last: once it arrived, everything before it has.
constexpr std::uint32_t sentinelKey = 0;

struct Call {
    QString method;
    QJsonArray args;
};

QList<Call> notifyCalls(ScriptedPortal& portal) {
    QList<Call> found;
    for (const QJsonValue& call : portal.calls()) {
        const QString method = call["method"_L1].toString();
        if (!method.startsWith("rd.Notify"_L1))
            continue;
        QJsonArray args = call["args"_L1].toArray();
        args.removeFirst(); // the options, but for NotifyPointerAxis's finish
        if (method == "rd.NotifyPointerAxis"_L1)
            args.append(call["args"_L1].toArray().first()["finish"_L1]);
        found << Call{method.mid(9), args};
    }
    return found;
}

InputEvent withFlags(InputEvent event, std::uint64_t flags) {
    event.flags = flags;
    return event;
}

InputEvent flagsChanged(std::uint16_t keyCode, std::uint64_t flags) {
    InputEvent event = withFlags(InputEvent::keyboard(keyCode, true), flags);
    event.type = EventType::flagsChanged;
    return event;
}

InputEvent moveTo(Point p) {
    return InputEvent::mouse(EventType::mouseMoved, p, 0);
}

InputEvent wheel(std::int64_t vertical, std::int64_t horizontal) {
    InputEvent event = InputEvent::scrollWheel();
    event.setIntegerField(EventField::scrollDelta1, vertical);
    event.setIntegerField(EventField::scrollDelta2, horizontal);
    return event;
}

InputEvent smooth(std::int64_t vertical, std::int64_t horizontal, bool ends) {
    InputEvent event = InputEvent::scrollWheel();
    event.setIntegerField(EventField::scrollContinuous, 1);
    event.setIntegerField(EventField::scrollPoint1, vertical);
    event.setIntegerField(EventField::scrollPoint2, horizontal);
    if (ends)
        event.setIntegerField(EventField::scrollPhase, 4);
    return event;
}

InputEvent media(int keyType, bool down) {
    return InputEvent::systemDefinedEvent(
        8, (std::int64_t(keyType) << 16) | ((down ? 0x0A : 0x0B) << 8), -1);
}

} // namespace

Q_DECLARE_METATYPE(QList<tw::InputEvent>)

class TestPortalServices : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void cleanup();

    void consent_answers_grantOnlyOnSuccess_data();
    void consent_answers_grantOnlyOnSuccess();
    void consent_noPortal_noFlowToStart();
    void restoreToken_byVersion_storedAndReused_data();
    void restoreToken_byVersion_storedAndReused();
    void sessionClosed_accessibilityMissing_askingAgainStartsNewSession();
    void post_events_becomeNotifyCalls_data();
    void post_events_becomeNotifyCalls();
    void releaseHeld_keysAndButtonsDown_released();

  private:
    std::unique_ptr<PortalEventServices> services(QString token = {});
    bool grant(PortalEventServices& services);
    void sentinel(PortalEventServices& services) {
        services.portal().notifyKeyboardKeycode(sentinelKey, true);
    }
    bool waitForSentinel() {
        const auto arrived = [this] {
            const QList<Call> calls = notifyCalls(portal_);
            return !calls.isEmpty() && calls.last().method == "KeyboardKeycode"_L1 &&
                   calls.last().args == QJsonArray{int(sentinelKey), 1};
        };
        return QTest::qWaitFor(arrived, bound);
    }

    ScriptedPortal portal_;
    std::vector<Rect> displays_{Rect{0, 0, 1280, 800}};
    QString stored_;
    int stores_ = 0;
};

void TestPortalServices::cleanup() {
    portal_.stop();
    displays_ = {Rect{0, 0, 1280, 800}};
    stored_.clear();
    stores_ = 0;
}

std::unique_ptr<PortalEventServices> TestPortalServices::services(QString token) {
    PortalEventServices::Options options;
    options.displays = [this] { return displays_; };
    options.layout.layout = "us";
    options.restoreToken = std::move(token);
    options.storeRestoreToken = [this](const QString& t) {
        stored_ = t;
        ++stores_;
    };
    return std::make_unique<PortalEventServices>(QDBusConnection::sessionBus(), std::move(options));
}

bool TestPortalServices::grant(PortalEventServices& services) {
    if (!services.requestAccessibility())
        return false;
    return QTest::qWaitFor([&] { return services.portal().state() != State::starting; }, bound) &&
           services.accessibilityTrusted();
}

void TestPortalServices::consent_answers_grantOnlyOnSuccess_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<uint>("response");
    QTest::addColumn<bool>("granted");
    QTest::addColumn<QStringList>("calls");
    const QStringList all{u"rd.CreateSession"_s, u"rd.SelectDevices"_s, u"rd.Start"_s};
    QTest::newRow("consent given") << u"rd.Start"_s << 0u << true << all;
    QTest::newRow("dialog cancelled")
        << u"rd.Start"_s << 1u << false << (all + QStringList{u"Session.Close"_s});
    QTest::newRow("start failed") << u"rd.Start"_s << 2u << false
                                  << (all + QStringList{u"Session.Close"_s});
    QTest::newRow("devices cancelled")
        << u"rd.SelectDevices"_s << 1u << false
        << QStringList{u"rd.CreateSession"_s, u"rd.SelectDevices"_s, u"Session.Close"_s};
    QTest::newRow("no session") << u"rd.CreateSession"_s << 2u << false
                                << QStringList{u"rd.CreateSession"_s};
}

void TestPortalServices::consent_answers_grantOnlyOnSuccess() {
    QFETCH(QString, method);
    QFETCH(uint, response);
    QFETCH(bool, granted);
    QFETCH(QStringList, calls);
    QVERIFY(portal_.start());
    portal_.setAnswer(method, response);
    auto s = services();
    QCOMPARE(grant(*s), granted);
    QTRY_COMPARE_WITH_TIMEOUT(portal_.methods(), calls, bound);
    QCOMPARE(portal_.openSessions(), granted ? 1u : 0u);
    if (granted)
        return;
    QCOMPARE(s->portal().state(), State::refused);
    // Asking again starts a new session, which the user may accept this time.
    portal_.reset();
    QVERIFY(grant(*s));
    QCOMPARE(portal_.methods(),
             (QStringList{u"rd.CreateSession"_s, u"rd.SelectDevices"_s, u"rd.Start"_s}));
}

void TestPortalServices::consent_noPortal_noFlowToStart() {
    QVERIFY(portal_.start({u"--remote-desktop-version"_s, u"0"_s}));
    auto s = services();
    QTRY_COMPARE_WITH_TIMEOUT(s->portal().state(), State::absent, bound);
    // The caller explains instead: there is no dialog to wait for.
    QVERIFY(!s->requestAccessibility());
    QVERIFY(!s->accessibilityTrusted());
    QVERIFY(!s->post(InputEvent::keyboard(0, true), EventServices::PostLocation::hid));
}

void TestPortalServices::restoreToken_byVersion_storedAndReused_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("persists");
    QTest::newRow("version 1: asked every time") << u"1"_s << false;
    QTest::newRow("version 2: asked once") << u"2"_s << true;
}

void TestPortalServices::restoreToken_byVersion_storedAndReused() {
    QFETCH(QString, version);
    QFETCH(bool, persists);
    QVERIFY(portal_.start({u"--remote-desktop-version"_s, version}));
    {
        auto first = services();
        QVERIFY(grant(*first));
        const QJsonObject options =
            portal_.argumentsOf(u"rd.SelectDevices"_s).first()[1].toObject();
        QCOMPARE(options["types"_L1].toInt(), 3);
        QCOMPARE(options.contains("persist_mode"_L1), persists);
        if (persists)
            QCOMPARE(options["persist_mode"_L1].toInt(), 2);
        QCOMPARE(stored_, persists ? u"consent-1"_s : QString());
    }
    QCOMPARE(portal_.dialogs(), 1u);

    // The next start: with a token the session comes back unasked and without a dialog.
    portal_.reset();
    auto second = services(stored_);
    if (persists) {
        QTRY_COMPARE_WITH_TIMEOUT(second->portal().state(), State::started, bound);
        const QJsonObject options =
            portal_.argumentsOf(u"rd.SelectDevices"_s).first()[1].toObject();
        QCOMPARE(options["restore_token"_L1].toString(), u"consent-1"_s);
        QCOMPARE(portal_.dialogs(), 0u);
        // Tokens are spent once: the new one replaces it.
        QCOMPARE(stored_, u"consent-2"_s);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(second->portal().state(), State::idle, bound);
        QVERIFY(grant(*second));
        QCOMPARE(portal_.dialogs(), 1u);
    }
}

void TestPortalServices::sessionClosed_accessibilityMissing_askingAgainStartsNewSession() {
    QVERIFY(portal_.start());
    auto s = services();
    QVERIFY(grant(*s));
    const QString first = portal_.argumentsOf(u"rd.Start"_s).first()[0].toString();
    QVERIFY(s->post(InputEvent::keyboard(0, true), EventServices::PostLocation::hid));

    portal_.closeSessions();
    QTRY_VERIFY_WITH_TIMEOUT(!s->accessibilityTrusted(), bound);
    QCOMPARE(s->portal().state(), State::ended);
    QVERIFY(!s->post(InputEvent::keyboard(0, false), EventServices::PostLocation::hid));

    portal_.reset();
    QVERIFY(grant(*s));
    const QString second = portal_.argumentsOf(u"rd.Start"_s).first()[0].toString();
    QVERIFY(second != first);
    // The desktop dropped the old session's keys: nothing is released into the new one.
    s->releaseHeld();
    sentinel(*s);
    QVERIFY(waitForSentinel());
    QCOMPARE(notifyCalls(portal_).size(), 1);
}

void TestPortalServices::post_events_becomeNotifyCalls_data() {
    QTest::addColumn<QList<InputEvent>>("events");
    QTest::addColumn<QJsonArray>("expected");
    const auto call = [](const char* method, QJsonArray args) {
        return QJsonArray{QString::fromLatin1(method), args};
    };
    using EF = std::uint64_t;
    const EF shift = EventFlag::shift | EventFlag::leftShift;

    QTest::newRow("key with shift: the modifier first, as evdev codes")
        << QList<InputEvent>{withFlags(InputEvent::keyboard(0, true), shift),
                             withFlags(InputEvent::keyboard(0, false), shift),
                             InputEvent::keyboard(0x31, true)}
        << QJsonArray{call("KeyboardKeycode", {42, 1}), call("KeyboardKeycode", {30, 1}),
                      call("KeyboardKeycode", {30, 0}), call("KeyboardKeycode", {42, 0}),
                      call("KeyboardKeycode", {57, 1})};
    // The portal tells nothing of the lock: a key's flags never toggle it, the peer's Caps
    // Lock key always does.
    QTest::newRow("caps lock toggled by its key alone")
        << QList<InputEvent>{flagsChanged(0x39, EventFlag::capsLock),
                             withFlags(InputEvent::keyboard(0, true), 0),
                             withFlags(InputEvent::keyboard(0, false), EventFlag::capsLock),
                             flagsChanged(0x39, 0), flagsChanged(0x39, 0)}
        << QJsonArray{call("KeyboardKeycode", {58, 1}), call("KeyboardKeycode", {58, 0}),
                      call("KeyboardKeycode", {30, 1}), call("KeyboardKeycode", {30, 0}),
                      call("KeyboardKeycode", {58, 1}), call("KeyboardKeycode", {58, 0}),
                      call("KeyboardKeycode", {58, 1}), call("KeyboardKeycode", {58, 0})};
    QTest::newRow("buttons where the pointer is")
        << QList<InputEvent>{InputEvent::mouse(EventType::leftMouseDown, {640, 400}, 0),
                             InputEvent::mouse(EventType::leftMouseUp, {640, 400}, 0),
                             InputEvent::mouse(EventType::otherMouseDown, {640, 400}, 2)}
        << QJsonArray{call("PointerButton", {0x110, 1}), call("PointerButton", {0x110, 0}),
                      call("PointerButton", {0x112, 1})};
    QTest::newRow("a button elsewhere moves there first")
        << QList<InputEvent>{InputEvent::mouse(EventType::rightMouseDown, {650, 390}, 1)}
        << QJsonArray{call("PointerMotion", {10.0, -10.0}), call("PointerButton", {0x111, 1})};
    QTest::newRow("motion relative to the last place, from the centre")
        << QList<InputEvent>{moveTo({700, 400}), moveTo({690.5, 410})}
        << QJsonArray{call("PointerMotion", {60.0, 0.0}), call("PointerMotion", {-9.5, 10.0})};
    QTest::newRow("motion clamped to the display")
        << QList<InputEvent>{moveTo({5000, -30}), moveTo({1200, 100})}
        << QJsonArray{call("PointerMotion", {639.0, -400.0}),
                      call("PointerMotion", {-79.0, 100.0})};
    QTest::newRow("a button beyond the display, at the clamped place")
        << QList<InputEvent>{moveTo({5000, -30}),
                             InputEvent::mouse(EventType::leftMouseDown, {5000, -30}, 0),
                             InputEvent::mouse(EventType::leftMouseUp, {5000, 20}, 0)}
        << QJsonArray{call("PointerMotion", {639.0, -400.0}), call("PointerButton", {0x110, 1}),
                      call("PointerMotion", {0.0, 20.0}), call("PointerButton", {0x110, 0})};
    QTest::newRow("wheel clicks, up and left positive on the wire")
        << QList<InputEvent>{wheel(2, 0), wheel(0, -1), wheel(-1, 3)}
        << QJsonArray{call("PointerAxisDiscrete", {0, -2}), call("PointerAxisDiscrete", {1, 1}),
                      call("PointerAxisDiscrete", {0, 1}), call("PointerAxisDiscrete", {1, -3})};
    QTest::newRow("smooth scrolling in pixels, its end finishes")
        << QList<InputEvent>{smooth(12, -4, false), smooth(0, 0, true)}
        << QJsonArray{call("PointerAxis", {4.0, -12.0, false}),
                      call("PointerAxis", {0.0, 0.0, true})};
    QTest::newRow("media keys as their evdev keys")
        << QList<InputEvent>{media(0, true), media(0, false), media(7, true), media(16, true)}
        << QJsonArray{call("KeyboardKeycode", {115, 1}), call("KeyboardKeycode", {115, 0}),
                      call("KeyboardKeycode", {113, 1}), call("KeyboardKeycode", {164, 1})};
    QTest::newRow("never the power key, nor garbage")
        << QList<InputEvent>{media(6, true), wheel(5000, 0), moveTo({qInf(), 3}),
                             InputEvent::keyboard(0x7f, true)}
        << QJsonArray{};
}

void TestPortalServices::post_events_becomeNotifyCalls() {
    QFETCH(QList<InputEvent>, events);
    QFETCH(QJsonArray, expected);
    QVERIFY(portal_.start());
    auto s = services();
    QVERIFY(grant(*s));
    QCOMPARE(s->pointerLocation(), (Point{640, 400}));
    for (const InputEvent& event : events)
        s->post(event, EventServices::PostLocation::hid);
    sentinel(*s);
    QVERIFY(waitForSentinel());
    QJsonArray got;
    const QList<Call> calls = notifyCalls(portal_);
    for (qsizetype i = 0; i + 1 < calls.size(); ++i)
        got.append(QJsonArray{calls[i].method, calls[i].args});
    QCOMPARE(got, expected);
}

void TestPortalServices::releaseHeld_keysAndButtonsDown_released() {
    QVERIFY(portal_.start());
    auto s = services();
    QVERIFY(grant(*s));
    const auto hid = EventServices::PostLocation::hid;
    const std::uint64_t command = EventFlag::command | EventFlag::leftCommand;
    s->post(withFlags(InputEvent::keyboard(0, true), command), hid);
    s->post(withFlags(InputEvent::mouse(EventType::leftMouseDown, {640, 400}, 0), command), hid);
    s->post(media(1, true), hid);
    portal_.reset();
    s->releaseHeld();
    sentinel(*s);
    QVERIFY(waitForSentinel());
    QSet<QString> released;
    for (const Call& call : notifyCalls(portal_)) {
        if (call.args.at(1).toInt() == 0)
            released << call.method + u' ' + QString::number(call.args.at(0).toInt());
    }
    QCOMPARE(released, (QSet<QString>{u"KeyboardKeycode 125"_s, u"KeyboardKeycode 30"_s,
                                      u"KeyboardKeycode 114"_s, u"PointerButton 272"_s}));
}

QTEST_GUILESS_MAIN(TestPortalServices)
#include "tst_portalservices.moc"
