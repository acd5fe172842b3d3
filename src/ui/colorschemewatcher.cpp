#include "colorschemewatcher.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>

namespace tw {

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

// Read() wraps the value in one variant more than SettingChanged does; unwrap all of them.
QVariant unwrap(QVariant v) {
    while (v.metaType() == QMetaType::fromType<QDBusVariant>())
        v = qvariant_cast<QDBusVariant>(v).variant();
    return v;
}
} // namespace

ColorSchemeWatcher::ColorSchemeWatcher(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
    dark_ = paletteIsDark();
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Qt 6.4 tells of a palette change by this signal, now deprecated, or by an event to the
        // application object, which only an application-wide event filter sees: one that would
        // sit in front of every event the program handles, each input event's socket wake-ups
        // among them. The signal costs nothing until the palette changes.
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        connect(app, &QGuiApplication::paletteChanged, this, [this] { update(); });
        QT_WARNING_POP
    }
    if (bus_.isConnected()) {
        // The slot's argument type is looked up by name; make sure the name is known first.
        qRegisterMetaType<QDBusVariant>();
        bus_.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"),
                     this, SLOT(onSettingChanged(QString, QString, QDBusVariant)));
        readPortal();
    }
}

// With no preference, or an unknown value such as 3, the result is empty and update() falls back
// to the palette.
std::optional<bool> ColorSchemeWatcher::darkFromPortalValue(uint value) {
    switch (value) {
    case 1:
        return true;
    case 2:
        return false;
    default:
        return std::nullopt;
    }
}

void ColorSchemeWatcher::readPortal() {
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       QStringLiteral("Read"));
    call << appearanceGroup << colorSchemeKey;
    // The call is asynchronous, so a slow portal does not block the constructor, and it fails
    // after 2000 ms. As a child of this object, the watcher cannot report to it after its
    // destruction.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        // Deleted later because the watcher is still emitting the signal that runs this code.
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *w;
        // No portal, or one without the setting: the palette decides.
        if (reply.isError())
            return;
        takePortalValue(reply.value().variant());
    });
}

void ColorSchemeWatcher::onSettingChanged(const QString& group, const QString& key,
                                          const QDBusVariant& value) {
    // The portal sends this signal for other settings too.
    if (group != appearanceGroup || key != colorSchemeKey)
        return;
    takePortalValue(value.variant());
}

void ColorSchemeWatcher::takePortalValue(const QVariant& value) {
    const QVariant v = unwrap(value);
    bool ok = false;
    const uint n = v.toUInt(&ok);
    // A value that is not a number clears an earlier preference, which hands the decision back to
    // the palette.
    portalDark_ = ok ? darkFromPortalValue(n) : std::nullopt;
    update();
}

void ColorSchemeWatcher::update() {
    const bool d = portalDark_.value_or(paletteIsDark());
    if (d == dark_)
        return;
    // Stored before the signal, so that a slot calling dark() reads the new value.
    dark_ = d;
    Q_EMIT darkChanged(dark_);
}

bool ColorSchemeWatcher::paletteIsDark() {
    if (!qApp)
        return false;
    // Lightness runs from 0 to 255, so 127 counts as dark and 128 as light.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

} // namespace tw
