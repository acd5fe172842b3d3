#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace tw {

class ColorSchemeWatcher;
class Panel;

// The tray icon: it shows the picture of the state's `controlMode` and follows every change
// of it; a left click toggles the panel at the icon, the tray's menu gesture shows a small
// menu. Where no tray host turns up, the panel opens as a normal window instead.
class TrayShell final : public QObject {
    Q_OBJECT

  public:
    // `trayWait`: how long a tray host may take to appear (a session still starting) before
    // the panel opens as a window.
    TrayShell(QObject& appState, ColorSchemeWatcher& scheme, Panel& panel,
              std::chrono::milliseconds trayWait = std::chrono::seconds(5),
              QObject* parent = nullptr);
    ~TrayShell() override;

    void show();
    QSystemTrayIcon& trayIcon() { return *tray_; }
    QMenu& menu() { return *menu_; }
    // The mode whose picture the icon shows.
    const QString& shownMode() const { return shownMode_; }

    // Opens the panel at the icon, or as a window without a tray (a second start of the
    // program asks for this).
    void openPanel();

  Q_SIGNALS:
    void iconChanged(const QString& mode);
    void quitRequested();

  private Q_SLOTS:
    void scheduleIconUpdate();
    void updateMenu();

  private:
    void updateIcon();
    void chooseMode(const QString& mode);
    void checkTrayHost();

    QObject& state_;
    ColorSchemeWatcher& scheme_;
    Panel& panel_;
    QSystemTrayIcon* tray_;
    std::unique_ptr<QMenu> menu_;
    QAction* modeSeparator_ = nullptr;
    QAction* separate_ = nullptr;
    QAction* thisMac_ = nullptr;
    QAction* peer_ = nullptr;
    std::chrono::milliseconds trayWait_;
    bool toldNoTray_ = false;
    QString shownMode_;
    bool shownDark_ = false;
    bool updatePending_ = false;
};

} // namespace tw
