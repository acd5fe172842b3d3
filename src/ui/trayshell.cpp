#include "trayshell.h"

#include "colorschemewatcher.h"
#include "menubaricon.h"
#include "panelwindow.h"

#include <QMetaProperty>
#include <QSystemTrayIcon>
#include <QTimer>

namespace tw {

TrayShell::TrayShell(QObject& appState, ColorSchemeWatcher& scheme, PanelWindow& panel,
                     QObject* parent)
    : QObject(parent)
    , state_(appState)
    , scheme_(scheme)
    , panel_(panel)
    , tray_(new QSystemTrayIcon(this))
{
    const QMetaObject* meta = state_.metaObject();
    const QMetaProperty mode = meta->property(meta->indexOfProperty("controlMode"));
    if (mode.hasNotifySignal()) {
        connect(&state_, mode.notifySignal(), this,
                metaObject()->method(metaObject()->indexOfSlot("scheduleIconUpdate()")));
    }
    connect(&scheme_, &ColorSchemeWatcher::darkChanged, this, &TrayShell::scheduleIconUpdate);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            panel_.toggle(tray_->geometry());
    });
    updateIcon();
}

TrayShell::~TrayShell() = default;

void TrayShell::show()
{
    // Shown once: Qt watches the tray selection itself and docks the icon when a tray host
    // starts after us (a session starting up, a panel restarting). Polling for the host would
    // wake the program every second for as long as there is none.
    tray_->show();
}

void TrayShell::openPanel()
{
    panel_.open(tray_->geometry());
}

void TrayShell::scheduleIconUpdate()
{
    // Several changes in one turn of the loop lead to one update with the latest mode.
    if (updatePending_)
        return;
    updatePending_ = true;
    QTimer::singleShot(0, this, [this] {
        updatePending_ = false;
        updateIcon();
    });
}

void TrayShell::updateIcon()
{
    const QString mode = state_.property("controlMode").toString();
    const bool dark = scheme_.dark();
    if (mode == shownMode_ && dark == shownDark_ && !tray_->icon().isNull())
        return;
    const auto picture = MenuBarIcon::pictureForMode(mode).value_or(MenuBarIcon::Picture::separate);
    const auto appearance = dark ? MenuBarIcon::Appearance::dark : MenuBarIcon::Appearance::light;
    tray_->setIcon(MenuBarIcon::icon(picture, appearance));
    tray_->setToolTip(MenuBarIcon::description(picture));
    shownMode_ = mode;
    shownDark_ = dark;
    Q_EMIT iconChanged(mode);
}

} // namespace tw
