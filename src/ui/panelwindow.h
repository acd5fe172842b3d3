#pragma once

#include "panel.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRect>
#include <QSize>

class QQmlEngine;

namespace tw {

// The panel's frameless window. Each opening builds the window and the panel afresh from the
// application state; it sits at the tray icon (below it on a screen's upper half, above it on
// the lower half), stays inside the icon's screen (scrolling its content where the screen is
// too short), and closes on losing focus, on a second
// click of the icon, on Escape and when the panel asks. Light or dark follows `scheme`, an
// object with the property `dark` and the signal darkChanged(bool).
class PanelWindow final : public QObject, public Panel {
    Q_OBJECT

  public:
    PanelWindow(QQmlEngine& engine, QObject& appState, QObject& scheme, QObject* parent = nullptr);
    ~PanelWindow() override;

    static constexpr int width = 314;
    static constexpr int gap = 4;

    // Where a panel of `size` goes for an icon at `anchor` on a screen whose free area is
    // `screen`: as wide as asked, and no taller than the room on the icon's side.
    static QRect placement(const QRect& anchor, const QSize& size, const QRect& screen);

    // Where the shortcut rows learn how this desktop's shortcuts work; none keeps the rows
    // as they are under X11.
    void setShortcuts(QObject* shortcuts) override { shortcuts_ = shortcuts; }

    bool isOpen() const override { return window_ != nullptr; }
    QQuickWindow* window() const { return window_; }
    QQuickItem* content() const { return content_; }

    // The icon's click: opens, or closes an open panel. A click that itself took the focus
    // away from the panel (and so closed it) does not open it again.
    void toggle(const QRect& anchor) override;
    void open(const QRect& anchor) override;
    // Where there is no tray: an ordinary window in the middle of the screen, which stays
    // open until the user closes it.
    void openWindow() override;

  public Q_SLOTS:
    void close() override;

  Q_SIGNALS:
    void quitRequested();
    void openChanged(bool open);

  private Q_SLOTS:
    void setDark(bool dark);

  private:
    void place();

    QQmlEngine& engine_;
    QObject& state_;
    QObject& scheme_;
    QObject* shortcuts_ = nullptr;
    QPointer<QQuickWindow> window_;
    QPointer<QQuickItem> content_;
    QRect anchor_;
    bool wasActive_ = false;
    bool normalWindow_ = false;
    QElapsedTimer closedOnFocusLoss_;
};

} // namespace tw
