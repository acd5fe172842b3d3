// Two machines, each with its own X server and real X11 event services, joined by the real
// link over TLS on 127.0.0.1. "Physical" keys come from a second X client on each display.

#include "appfixture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QProcess>
#include <QTest>
#include <QThread>

#include "platform/desktop/dbussessionlock.h"

#include <atomic>

// X's headers define names that clash with Qt's: after every Qt header.
#include "platform/x11/x11eventservices.h"
#include "xtestclient.h"

#include <X11/X.h>
// Xlib's macro would rename the type in the meta-object code of the stand-ins below.
#undef Bool

using namespace tw;
using namespace tw::test;

using Mode = AppState::ControlMode;

namespace {

constexpr int bound = 10000;

constexpr int xA = 38;
constexpr int xEscape = 9;
constexpr int xRight = 114;
constexpr int xLeftControl = 37;
constexpr int xLeftAlt = 64;
constexpr int xLeftSuper = 133;
constexpr int modifierKeys[] = {37, 105, 50, 62, 64, 108, 133, 134};
constexpr unsigned modifierMasks = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

int masterDevice(Display* dpy, int use) {
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(dpy, XIAllMasterDevices, &count);
    int id = 0;
    for (int i = 0; i < count; ++i) {
        if (devices[i].use == use)
            id = devices[i].deviceid;
    }
    XIFreeDeviceInfo(devices);
    return id;
}

QString heldModifiers(XTestClient& client) {
    const std::bitset<256> down = client.keysDown();
    QStringList held;
    for (int key : modifierKeys) {
        if (down[static_cast<std::size_t>(key)])
            held << QString::number(key);
    }
    return held.join(u',');
}

// Whether another client holds the device: a trial grab is refused.
bool heldByAnother(Display* dpy, int use) {
    const int device = masterDevice(dpy, use);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, use == XIMasterKeyboard ? XI_KeyPress : XI_ButtonPress);
    XIEventMask mask{device, static_cast<int>(sizeof bits), bits};
    const int status = XIGrabDevice(dpy, device, DefaultRootWindow(dpy), CurrentTime, None,
                                    XIGrabModeAsync, XIGrabModeAsync, False, &mask);
    if (status == GrabSuccess)
        XIUngrabDevice(dpy, device, CurrentTime);
    XSync(dpy, False);
    return status == AlreadyGrabbed || status == GrabFrozen;
}

const QString sessionPath = QStringLiteral("/org/freedesktop/login1/session/c3");

} // namespace

// Stand-ins for logind and the screen saver on the test's session bus, served from a thread
// of their own so that the lock's blocking calls can be answered.
class FakeSession : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool LockedHint READ lockedHint)
  public:
    std::atomic<bool> locked{false};
    bool lockedHint() const { return locked; }
};

class FakeManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
  public Q_SLOTS:
    QDBusObjectPath GetSessionByPID(uint) { return QDBusObjectPath(sessionPath); }
};

class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
  public:
    std::atomic<bool> active{false};
  public Q_SLOTS:
    bool GetActive() { return active; }
};

class TestAppStateX11 : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void shortcutSwitch_keysReleased_noModifierDownOnEitherMachine();
    void switchToPeer_anotherProgramHoldsGrab_refusedAsSecureInput_data();
    void switchToPeer_anotherProgramHoldsGrab_refusedAsSecureInput();
    void shortcutGrabbedByAnotherProgram_noticeAtStartUpAndRetakenWhenFree();
    // Last: the locker leaves the first display's focus elsewhere.
    void lockRequested_whileDriving_grabsGoAndLockerKeepsThem_data();
    void lockRequested_whileDriving_grabsGoAndLockerKeepsThem();

  private:
    // The shortcut as a person types it: modifiers, the key, then everything released.
    void pressShortcut(XTestClient& client, int key, const std::function<bool()>& switched);

    QByteArray displayA_;
    QByteArray displayB_;
    std::unique_ptr<X11EventServices> servicesA_;
    std::unique_ptr<X11EventServices> servicesB_;
    std::unique_ptr<XTestClient> clientA_;
    std::unique_ptr<XTestClient> clientB_;
    std::unique_ptr<FakeDiscovery> discovery_;
    std::unique_ptr<Machine> a_;
    std::unique_ptr<Machine> b_;
    // The services' side of the bus, and the thread that serves them.
    QDBusConnection service_{QStringLiteral("tw-service")};
    QThread serviceThread_;
    FakeSession session_;
    FakeManager manager_;
    FakeScreenSaver saver_;
    std::unique_ptr<DBusSessionLock> lockA_;
};

void TestAppStateX11::initTestCase() {
    displayA_ = qgetenv("TW_DISPLAY_A");
    displayB_ = qgetenv("DISPLAY");
    QVERIFY2(!displayA_.isEmpty() && displayA_ != displayB_, "needs two X displays");
    servicesA_ = X11EventServices::open(displayA_);
    servicesB_ = X11EventServices::open(displayB_);
    QVERIFY(servicesA_ && servicesB_);
    clientA_ = std::make_unique<XTestClient>(displayA_);
    clientB_ = std::make_unique<XTestClient>(displayB_);
    QVERIFY(clientA_->ok() && clientB_->ok());
    clientA_->showWindow();
    clientB_->showWindow();

    // The test's private session bus stands in for the system bus too.
    service_ =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tw-service"));
    QVERIFY(service_.isConnected());
    serviceThread_.start();
    const auto serve = [this](QObject* object, const QString& path, const QString& name) {
        object->moveToThread(&serviceThread_);
        QVERIFY(service_.registerObject(
            path, object, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        QVERIFY(service_.registerService(name));
    };
    serve(&session_, sessionPath, QStringLiteral("org.freedesktop.login1"));
    serve(&manager_, QStringLiteral("/org/freedesktop/login1"),
          QStringLiteral("org.freedesktop.login1"));
    serve(&saver_, QStringLiteral("/org/freedesktop/ScreenSaver"),
          QStringLiteral("org.freedesktop.ScreenSaver"));
    lockA_ = std::make_unique<DBusSessionLock>(QDBusConnection::sessionBus(),
                                               QDBusConnection::sessionBus(), 2000);

    discovery_ = std::make_unique<FakeDiscovery>();
    a_ = std::make_unique<Machine>(QStringLiteral("BBBB-A"), QStringLiteral("Studio"), *discovery_);
    b_ = std::make_unique<Machine>(QStringLiteral("AAAA-B"), QStringLiteral("Laptop"), *discovery_);
    a_->realEvents = servicesA_.get();
    a_->realSessionLock = lockA_.get();
    b_->realEvents = servicesB_.get();
    a_->storePeer({b_->identity.id, b_->identity.name, sessionKey()});
    b_->storePeer({a_->identity.id, a_->identity.name, sessionKey()});
    a_->start();
    b_->start();
    QVERIFY(a_->state->hasAccessibility());
    QVERIFY(servicesA_->hasTap());
    QTRY_COMPARE_WITH_TIMEOUT(a_->state->linkState(), AppState::LinkState::connected, bound);
    QTRY_COMPARE_WITH_TIMEOUT(b_->state->linkState(), AppState::LinkState::connected, bound);
    QTRY_COMPARE_WITH_TIMEOUT(lockA_->watchedSession(), sessionPath, bound);
}

void TestAppStateX11::cleanupTestCase() {
    a_.reset();
    b_.reset();
    discovery_.reset();
    clientA_.reset();
    clientB_.reset();
    servicesA_.reset();
    servicesB_.reset();
    lockA_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("tw-service"));
    serviceThread_.quit();
    serviceThread_.wait();
}

void TestAppStateX11::pressShortcut(XTestClient& client, int key,
                                    const std::function<bool()>& switched) {
    for (int modifier : {xLeftControl, xLeftAlt, xLeftSuper})
        client.physicalKey(modifier, true);
    client.physicalKey(key, true);
    client.flush();
    // Control moves while the keys are still held, as it does for a person.
    QTRY_VERIFY_WITH_TIMEOUT(switched(), bound);
    client.physicalKey(key, false);
    for (int modifier : {xLeftSuper, xLeftAlt, xLeftControl})
        client.physicalKey(modifier, false);
    client.flush();
}

void TestAppStateX11::shortcutSwitch_keysReleased_noModifierDownOnEitherMachine() {
    Machine& a = *a_;
    Machine& b = *b_;

    // Control-Option-Command-Right Arrow on A: A drives B.
    pressShortcut(*clientA_, xRight, [&] { return a.state->controlMode() == Mode::peer; });
    QTRY_COMPARE_WITH_TIMEOUT(b.state->controlMode(), Mode::thisMac, bound);
    QTRY_COMPARE_WITH_TIMEOUT(heldModifiers(*clientA_), QString(), bound);
    QTRY_COMPARE_WITH_TIMEOUT(heldModifiers(*clientB_), QString(), bound);

    // A key typed on A arrives on B without any modifier.
    clientB_->clear();
    clientA_->physicalTap(xA);
    clientA_->flush();
    QVERIFY(clientB_->waitFor(
        [](const XTestClient::Event& e) { return e.type == XI_KeyPress && e.detail == xA; }, bound,
        [] { QCoreApplication::processEvents(); }));
    for (const XTestClient::Event& e : clientB_->events) {
        if (e.type == XI_KeyPress && e.detail == xA)
            QCOMPARE(e.mods & modifierMasks, 0u);
    }
    QTRY_COMPARE_WITH_TIMEOUT(heldModifiers(*clientB_), QString(), bound);

    // Control-Option-Command-Escape on A: control comes back to A.
    pressShortcut(*clientA_, xEscape, [&] { return a.state->controlMode() == Mode::separate; });
    QTRY_COMPARE_WITH_TIMEOUT(b.state->controlMode(), Mode::separate, bound);
    QTRY_COMPARE_WITH_TIMEOUT(heldModifiers(*clientA_), QString(), bound);
    QTRY_COMPARE_WITH_TIMEOUT(heldModifiers(*clientB_), QString(), bound);

    // A's own applications see no modifier held afterwards.
    clientA_->clear();
    clientA_->physicalTap(xA);
    clientA_->flush();
    QVERIFY(clientA_->waitFor(
        [](const XTestClient::Event& e) { return e.type == XI_KeyPress && e.detail == xA; }, bound,
        [] { QCoreApplication::processEvents(); }));
    for (const XTestClient::Event& e : clientA_->events) {
        if (e.type == XI_KeyPress && e.detail == xA)
            QCOMPARE(e.mods & modifierMasks, 0u);
    }
    QCOMPARE(clientA_->modifierState() & modifierMasks, 0u);
    QCOMPARE(clientB_->modifierState() & modifierMasks, 0u);
    QVERIFY(b.state->injector().keysDown().empty());
}

void TestAppStateX11::switchToPeer_anotherProgramHoldsGrab_refusedAsSecureInput_data() {
    QTest::addColumn<int>("use");
    QTest::addColumn<int>("event");
    QTest::newRow("keyboard") << int(XIMasterKeyboard) << int(XI_KeyPress);
    // Else the keys would go to the peer and the mouse stay here.
    QTest::newRow("pointer") << int(XIMasterPointer) << int(XI_ButtonPress);
}

void TestAppStateX11::switchToPeer_anotherProgramHoldsGrab_refusedAsSecureInput() {
    QFETCH(int, use);
    QFETCH(int, event);
    Machine& a = *a_;
    QCOMPARE(a.state->controlMode(), Mode::separate);
    // A password prompt holds the device.
    Display* dpy = clientA_->display();
    const int device = masterDevice(dpy, use);
    QVERIFY(device != 0);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, event);
    XIEventMask mask{device, static_cast<int>(sizeof bits), bits};
    QCOMPARE(XIGrabDevice(dpy, device, DefaultRootWindow(dpy), CurrentTime, None, XIGrabModeAsync,
                          XIGrabModeAsync, False, &mask),
             GrabSuccess);
    clientA_->flush();

    a.state->setControlMode(Mode::peer);
    QCOMPARE(a.state->notice(), AppState::noticeSecureInput);
    QCOMPARE(a.state->controlMode(), Mode::separate);
    QCOMPARE(b_->state->controlMode(), Mode::separate);
    // Nothing of remote mode is left: this machine's keys still reach its own programs.
    clientA_->clear();
    clientA_->physicalTap(xA);
    QVERIFY(clientA_->waitFor(
        [](const XTestClient::Event& e) { return e.type == XI_KeyPress && e.detail == xA; },
        bound));

    XIUngrabDevice(dpy, device, CurrentTime);
    clientA_->flush();
    // With the prompt gone the switch works, and clears the notice.
    a.state->setControlMode(Mode::peer);
    QCOMPARE(a.state->controlMode(), Mode::peer);
    QVERIFY(!a.state->notice());
    QTRY_COMPARE_WITH_TIMEOUT(b_->state->controlMode(), Mode::thisMac, bound);
    a.state->setControlMode(Mode::separate);
    QTRY_COMPARE_WITH_TIMEOUT(b_->state->controlMode(), Mode::separate, bound);
}

void TestAppStateX11::shortcutGrabbedByAnotherProgram_noticeAtStartUpAndRetakenWhenFree() {
    // Another program (a window manager, say) binds Control-Alt-Super-Up.
    constexpr int xUp = 111;
    Display* dpy = clientA_->display();
    const int keyboard = masterDevice(dpy, XIMasterKeyboard);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_KeyPress);
    XIEventMask mask{keyboard, static_cast<int>(sizeof bits), bits};
    XIGrabModifiers modifiers{static_cast<int>(ControlMask | Mod1Mask | Mod4Mask), 0};
    QCOMPARE(XIGrabKeycode(dpy, keyboard, xUp, DefaultRootWindow(dpy), XIGrabModeAsync,
                           XIGrabModeAsync, False, &mask, 1, &modifiers),
             0);
    clientA_->flush();

    // A third instance on A's display whose shortcuts nobody else holds, except Up.
    std::unique_ptr<X11EventServices> services = X11EventServices::open(displayA_);
    QVERIFY(services);
    FakeDiscovery otherNetwork;
    Machine c(QStringLiteral("CCCC-C"), QStringLiteral("Desk"), otherNetwork);
    c.realEvents = services.get();
    c.settings.setValue(QStringLiteral("switchHotkey"), (Hotkey{126, 0x1C0000}).toJson());
    c.settings.setValue(QStringLiteral("thisMacHotkey"), (Hotkey{122, 0x1C0000}).toJson());
    c.settings.setValue(QStringLiteral("separateHotkey"), (Hotkey{120, 0x1C0000}).toJson());
    AppState& state = c.start();
    QCOMPARE(state.notice(), QStringLiteral("⌃⌥⌘↑ is already used by another program."));
    QCOMPARE(state.hotkeys().at(HotkeyKind::otherMac), (Hotkey{126, 0x1C0000}));
    QCOMPARE(services->refusedShortcuts().size(), 1u);

    // Once the other program lets go, a permission refresh takes the shortcut.
    XIUngrabKeycode(dpy, keyboard, xUp, DefaultRootWindow(dpy), 1, &modifiers);
    clientA_->flush();
    QTRY_VERIFY_WITH_TIMEOUT(services->refusedShortcuts().empty(), bound);
}

void TestAppStateX11::lockRequested_whileDriving_grabsGoAndLockerKeepsThem_data() {
    QTest::addColumn<int>("request");
    // logind's Lock asks the locker to start; LockedHint is set only once it runs.
    QTest::newRow("logind Lock") << 0;
    QTest::newRow("LockedHint set") << 1;
    QTest::newRow("screen saver active") << 2;
}

void TestAppStateX11::lockRequested_whileDriving_grabsGoAndLockerKeepsThem() {
    QFETCH(int, request);
    Machine& a = *a_;
    a.state->setControlMode(Mode::peer);
    QCOMPARE(a.state->controlMode(), Mode::peer);
    QTRY_COMPARE_WITH_TIMEOUT(b_->state->controlMode(), Mode::thisMac, bound);

    QDBusMessage signal;
    switch (request) {
    case 0:
        signal = QDBusMessage::createSignal(
            sessionPath, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Lock"));
        break;
    case 1:
        session_.locked = true;
        signal = QDBusMessage::createSignal(sessionPath,
                                            QStringLiteral("org.freedesktop.DBus.Properties"),
                                            QStringLiteral("PropertiesChanged"));
        signal << QStringLiteral("org.freedesktop.login1.Session")
               << QVariantMap{{QStringLiteral("LockedHint"), true}} << QStringList();
        break;
    default:
        saver_.active = true;
        signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                            QStringLiteral("org.freedesktop.ScreenSaver"),
                                            QStringLiteral("ActiveChanged"));
        signal << true;
        break;
    }
    // The locker starts with the request, as a locker daemon starts it on logind's Lock. It
    // gives up (exit status 1) when it cannot take the keyboard and the pointer in time.
    QProcess locker;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromLocal8Bit(displayA_));
    locker.setProcessEnvironment(env);
    locker.setProcessChannelMode(QProcess::ForwardedChannels);
    QVERIFY(service_.send(signal));
    locker.start(QStringLiteral("i3lock"), {QStringLiteral("-n")});
    QVERIFY(locker.waitForStarted());
    const auto end = qScopeGuard([&] {
        locker.kill();
        locker.waitForFinished();
        session_.locked = false;
        saver_.active = false;
        clientA_->showWindow();
    });

    QTRY_COMPARE_WITH_TIMEOUT(a.state->controlMode(), Mode::separate, bound);
    QCOMPARE(a.state->notice(), AppState::noticeSecureInputReturned);
    QTRY_COMPARE_WITH_TIMEOUT(b_->state->controlMode(), Mode::separate, bound);
    // This program holds nothing now: what is held is the locker's, and it keeps running.
    Display* dpy = clientA_->display();
    QTRY_VERIFY_WITH_TIMEOUT(
        locker.state() != QProcess::Running ||
            (heldByAnother(dpy, XIMasterKeyboard) && heldByAnother(dpy, XIMasterPointer)),
        bound);
    QCOMPARE(locker.state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestAppStateX11)
#include "tst_appstate_x11.moc"
