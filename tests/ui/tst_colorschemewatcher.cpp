/*
 * Checks which source decides between dark and light: the settings portal when it states a
 * preference, otherwise the application palette. FakePortal answers Read and sends SettingChanged
 * on its own bus connection while the watcher uses the default one, so answers and changes arrive
 * only as the event loop runs. That is why the cases wait for a portal value to take effect
 * instead of reading dark() straight away.
 */
#include "ui/colorschemewatcher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>
#include <QtTest>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// A settings portal holding one colour-scheme value, on a connection of its own to the test's
// private session bus (as a real portal is another process).
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
  public:
    uint value = 0;
    bool known = true;
    QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal"));

    // The connection named "portal" outlives this object and the next FakePortal gets it again, so
    // the object and the name are withdrawn here. Otherwise the case without a portal would still
    // find one.
    ~FakePortal() override {
        bus.unregisterObject(portalPath);
        bus.unregisterService(portalService);
    }
    bool publish() {
        // The object comes first, so whoever sees the name appear can already call it.
        return bus.registerObject(portalPath, this, QDBusConnection::ExportAllSlots) &&
               bus.registerService(portalService);
    }

  public Q_SLOTS:
    // Qt fills in the trailing message parameter itself; a caller on the bus passes just the two
    // strings.
    QDBusVariant Read(const QString& group, const QString& key, const QDBusMessage& message) {
        if (!known || group != u"org.freedesktop.appearance" || key != u"color-scheme") {
            bus.send(
                message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                         QStringLiteral("no such key")));
            return {};
        }
        // Read answers with the value wrapped once more.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(value)));
    }

  public:
    // Not a slot, so it is not exported. The value is stored before the signal goes out, so a Read
    // made in response agrees with it. The signal wraps the value in one variant, where Read uses
    // two.
    void change(uint v) {
        value = v;
        QDBusMessage signal = QDBusMessage::createSignal(
            portalPath, QStringLiteral("org.freedesktop.portal.Settings"),
            QStringLiteral("SettingChanged"));
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(v));
        bus.send(signal);
    }
};

} // namespace

class TestColorSchemeWatcher : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // The palette belongs to the whole process, so a dark one set by the previous case would carry
    // over.
    void init() { QGuiApplication::setPalette(QPalette(QColor(240, 240, 240))); }

    // 1 means dark and 2 light; 0 and unknown numbers such as 7 give no answer, which leaves the
    // choice to the palette.
    void portalValue_table() {
        QCOMPARE(tw::ColorSchemeWatcher::darkFromPortalValue(1), std::optional<bool>(true));
        QCOMPARE(tw::ColorSchemeWatcher::darkFromPortalValue(2), std::optional<bool>(false));
        QCOMPARE(tw::ColorSchemeWatcher::darkFromPortalValue(0), std::nullopt);
        QCOMPARE(tw::ColorSchemeWatcher::darkFromPortalValue(7), std::nullopt);
    }

    void portalPrefersDark_darkAndFollowsChanges() {
        FakePortal portal;
        portal.value = 1;
        QVERIFY(portal.publish());

        tw::ColorSchemeWatcher watcher(QDBusConnection::sessionBus());
        QTRY_VERIFY_WITH_TIMEOUT(watcher.dark(), 3000);
        // Created once dark() has settled, so the signal it waits for belongs to the change to 2.
        QSignalSpy changed(&watcher, &tw::ColorSchemeWatcher::darkChanged);
        portal.change(2);
        QVERIFY(changed.wait(3000));
        QCOMPARE(watcher.dark(), false);
        // No preference: the palette decides again.
        QGuiApplication::setPalette(QPalette(QColor(30, 30, 34)));
        // The palette turned dark while the portal still said light; with that preference gone,
        // only the palette can make the result dark.
        portal.change(0);
        QTRY_VERIFY_WITH_TIMEOUT(watcher.dark(), 3000);
    }

    void noPortal_paletteDecidesAndFollows() {
        tw::ColorSchemeWatcher watcher(QDBusConnection::sessionBus());
        QCOMPARE(watcher.dark(), false);
        QSignalSpy changed(&watcher, &tw::ColorSchemeWatcher::darkChanged);
        QGuiApplication::setPalette(QPalette(QColor(30, 30, 34)));
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 3000);
        QCOMPARE(watcher.dark(), true);
    }

    void portalPrefersLight_overridesDarkPalette() {
        QGuiApplication::setPalette(QPalette(QColor(30, 30, 34)));
        FakePortal portal;
        portal.value = 2;
        QVERIFY(portal.publish());
        tw::ColorSchemeWatcher watcher(QDBusConnection::sessionBus());
        // The portal's answer has not been processed yet, so the dark palette still counts; the
        // later switch to light must then come from the portal.
        QCOMPARE(watcher.dark(), true);
        QTRY_COMPARE_WITH_TIMEOUT(watcher.dark(), false, 3000);
    }
};

// The palette needs a QGuiApplication, which this main creates.
QTEST_MAIN(TestColorSchemeWatcher)
#include "tst_colorschemewatcher.moc"
