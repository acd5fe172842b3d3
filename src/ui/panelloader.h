#pragma once

#include "panel.h"

#include <QObject>
#include <QString>

#include <memory>

namespace tw {

// The program's panel: loads the panel module the first time the panel is asked to open, and
// forwards to the panel it makes. Until then the program carries none of Qt Quick and Qt QML.
// A module that cannot be loaded is told once on standard error; the panel then stays closed
// and the rest of the program (the tray's menu included) goes on.
class PanelLoader final : public QObject, public Panel {
    Q_OBJECT

  public:
    // `scheme`: an object with the property `dark` and the signal darkChanged(bool).
    PanelLoader(QString modulePath, QObject& appState, QObject& scheme, QObject* parent = nullptr);
    ~PanelLoader() override;

    // Where this program's module is: the build tree's for the program built there, else the
    // installed one, at the same place relative to the running program's own file (never a
    // path from the environment or the current directory).
    static QString modulePath(const QString& program);

    void toggle(const QRect& anchor) override;
    void open(const QRect& anchor) override;
    void openWindow() override;
    bool isOpen() const override;
    void close() override;
    void setShortcuts(QObject* shortcuts) override;

    bool loaded() const { return panel_ != nullptr; }

  Q_SIGNALS:
    void openChanged(bool open);
    void quitRequested();

  private:
    Panel* load();

    QString path_;
    QObject& state_;
    QObject& scheme_;
    QObject* shortcuts_ = nullptr;
    bool failed_ = false;
    std::unique_ptr<Panel> panel_;
};

} // namespace tw
