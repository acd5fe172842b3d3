#include "trayshell.h"

#include "colorschemewatcher.h"
#include "panel.h"
#include "trayicon.h"

#include <QActionGroup>
#include <QMenu>
#include <QMetaProperty>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

namespace tw {

namespace {

// `peer` is a map from C++ and may arrive wrapped as a script value from QML, which Qt QML's
// own converter unwraps (the tray does not link Qt QML itself).
QVariantMap peerMap(const QVariant& peer) {
    if (peer.metaType() == QMetaType::fromType<QVariantMap>())
        return peer.toMap();
    QVariantMap map;
    if (QMetaType::convert(peer.metaType(), peer.constData(), QMetaType::fromType<QVariantMap>(),
                           &map))
        return map;
    return {};
}

} // namespace

TrayShell::TrayShell(QObject& appState, ColorSchemeWatcher& scheme, Panel& panel,
                     std::chrono::milliseconds trayWait, QObject* parent)
    : QObject(parent), state_(appState), scheme_(scheme), panel_(panel),
      tray_(new QSystemTrayIcon(this)), menu_(std::make_unique<QMenu>()), trayWait_(trayWait) {
    const QMetaObject* meta = state_.metaObject();
    const auto follow = [&](const char* property, const char* slot) {
        const QMetaProperty p = meta->property(meta->indexOfProperty(property));
        if (p.hasNotifySignal())
            connect(&state_, p.notifySignal(), this,
                    metaObject()->method(metaObject()->indexOfSlot(slot)));
    };
    follow("controlMode", "scheduleIconUpdate()");
    for (const char* property : {"controlMode", "peer", "linkState"})
        follow(property, "updateMenu()");
    connect(&scheme_, &ColorSchemeWatcher::darkChanged, this, &TrayShell::scheduleIconUpdate);
    connect(tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger)
                    panel_.toggle(tray_->geometry());
            });

    // Built once and kept current, so that a tray host reading the menu over D-Bus ahead of
    // showing it gets the same entries as one that pops it up itself.
    connect(menu_->addAction(tr("Open panel")), &QAction::triggered, this, &TrayShell::openPanel);
    modeSeparator_ = menu_->addSeparator();
    auto* modes = new QActionGroup(menu_.get());
    // Optional: the checked entry follows the state, which may be none of the three for a
    // moment after a click.
    modes->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    const auto addMode = [&](const QString& text, const QString& mode) {
        QAction* action = menu_->addAction(text);
        action->setCheckable(true);
        modes->addAction(action);
        connect(action, &QAction::triggered, this, [this, mode] { chooseMode(mode); });
        return action;
    };
    separate_ = addMode(tr("Separate"), QStringLiteral("separate"));
    thisMac_ = addMode(tr("This Mac"), QStringLiteral("thisMac"));
    peer_ = addMode(QString(), QStringLiteral("peer"));
    menu_->addSeparator();
    connect(menu_->addAction(tr("Quit")), &QAction::triggered, this, &TrayShell::quitRequested);
    tray_->setContextMenu(menu_.get());

    updateIcon();
    updateMenu();
}

TrayShell::~TrayShell() = default;

void TrayShell::show() {
    // Shown once: Qt watches the tray selection itself and docks the icon when a tray host
    // starts after us (a session starting up, a panel restarting). Polling for the host would
    // wake the program every second for as long as there is none.
    tray_->show();
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        QTimer::singleShot(trayWait_, this, &TrayShell::checkTrayHost);
}

void TrayShell::openPanel() {
    if (QSystemTrayIcon::isSystemTrayAvailable())
        panel_.open(tray_->geometry());
    else
        panel_.openWindow();
}

void TrayShell::checkTrayHost() {
    if (QSystemTrayIcon::isSystemTrayAvailable())
        return;
    if (!toldNoTray_) {
        toldNoTray_ = true;
        const QString text = tr("no system tray to show the icon in; the panel opens as a window.");
        std::fprintf(stderr, "twinhollow: %s\n", text.toUtf8().constData());
    }
    panel_.openWindow();
}

void TrayShell::updateMenu() {
    // The modes as the panel's mode control offers them: only when paired, and only to be
    // chosen while the link is up.
    const QVariantMap peer = peerMap(state_.property("peer"));
    const bool paired = !peer.isEmpty();
    const QString name = peer.value(QStringLiteral("name")).toString();
    const bool connected = state_.property("linkState").toString() == u"connected";
    const QString mode = state_.property("controlMode").toString();
    peer_->setText(name.isEmpty() ? tr("Other Mac") : name);
    modeSeparator_->setVisible(paired);
    for (QAction* action : {separate_, thisMac_, peer_}) {
        action->setVisible(paired);
        action->setEnabled(connected);
    }
    separate_->setChecked(mode == u"separate");
    thisMac_->setChecked(mode == u"thisMac");
    peer_->setChecked(mode == u"peer");
}

void TrayShell::chooseMode(const QString& mode) {
    // The highlight follows `controlMode`, not the click: a switch that waits for the other
    // computer, or is refused, must not show as made.
    const QMetaObject* meta = state_.metaObject();
    if (meta->indexOfMethod("setControlMode(QString)") >= 0)
        QMetaObject::invokeMethod(&state_, "setControlMode", Q_ARG(QString, mode));
    else
        QMetaObject::invokeMethod(&state_, "setControlMode", Q_ARG(QVariant, QVariant(mode)));
    updateMenu();
}

void TrayShell::scheduleIconUpdate() {
    // Several changes in one turn of the loop lead to one update with the latest mode.
    if (updatePending_)
        return;
    updatePending_ = true;
    QTimer::singleShot(0, this, [this] {
        updatePending_ = false;
        updateIcon();
    });
}

void TrayShell::updateIcon() {
    const QString mode = state_.property("controlMode").toString();
    const bool dark = scheme_.dark();
    if (mode == shownMode_ && dark == shownDark_ && !tray_->icon().isNull())
        return;
    const auto picture = TrayIcon::pictureForMode(mode).value_or(TrayIcon::Picture::separate);
    const auto appearance = dark ? TrayIcon::Appearance::dark : TrayIcon::Appearance::light;
    tray_->setIcon(TrayIcon::icon(picture, appearance));
    tray_->setToolTip(TrayIcon::description(picture));
    shownMode_ = mode;
    shownDark_ = dark;
    Q_EMIT iconChanged(mode);
}

} // namespace tw
