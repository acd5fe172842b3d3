#pragma once

#include <QRect>

class QObject;

namespace tw {

// What the tray and the program ask of the panel. The panel itself (Qt Quick) is a module
// loaded at its first opening; this interface has no metaobject, so that the program and the
// module share no QObject class. Both implementations are QObjects of their own with the
// signals openChanged(bool open) and quitRequested().
class Panel {
  public:
    virtual ~Panel() = default;

    // The icon's click: opens, or closes an open panel.
    virtual void toggle(const QRect& anchor) = 0;
    virtual void open(const QRect& anchor) = 0;
    // Where there is no tray: an ordinary window in the middle of the screen.
    virtual void openWindow() = 0;
    virtual bool isOpen() const = 0;
    virtual void close() = 0;
    // Where the shortcut rows learn how this desktop's shortcuts work.
    virtual void setShortcuts(QObject* shortcuts) = 0;

  protected:
    Panel() = default;
    Panel(const Panel&) = default;
    Panel& operator=(const Panel&) = default;
};

} // namespace tw
