#pragma once

#include <QObject>
#include <QString>

class QSystemTrayIcon;

namespace tw {

class ColorSchemeWatcher;
class PanelWindow;

// The tray icon: it shows the picture of the state's `controlMode` and follows every change
// of it; a left click toggles the panel at the icon.
class TrayShell final : public QObject {
    Q_OBJECT

public:
    TrayShell(QObject& appState, ColorSchemeWatcher& scheme, PanelWindow& panel,
              QObject* parent = nullptr);
    ~TrayShell() override;

    void show();
    QSystemTrayIcon& trayIcon() { return *tray_; }
    // The mode whose picture the icon shows.
    const QString& shownMode() const { return shownMode_; }

    // Opens the panel at the icon (a second start of the program asks for this).
    void openPanel();

Q_SIGNALS:
    void iconChanged(const QString& mode);

private Q_SLOTS:
    void scheduleIconUpdate();

private:
    void updateIcon();

    QObject& state_;
    ColorSchemeWatcher& scheme_;
    PanelWindow& panel_;
    QSystemTrayIcon* tray_;
    QString shownMode_;
    bool shownDark_ = false;
    bool updatePending_ = false;
};

} // namespace tw
