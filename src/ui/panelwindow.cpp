#include "panelwindow.h"

#include <QCursor>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QtMath>

namespace tw {

namespace {
// A click on the icon arrives just after the focus loss it caused.
constexpr qint64 sameClickMs = 400;
} // namespace

PanelWindow::PanelWindow(QQmlEngine& engine, QObject& appState, QObject& scheme, QObject* parent)
    : QObject(parent), engine_(engine), state_(appState), scheme_(scheme) {
    connect(&scheme_, SIGNAL(darkChanged(bool)), this, SLOT(setDark(bool)));
}

PanelWindow::~PanelWindow() {
    if (!window_)
        return;
    // The window's own teardown reports its focus loss: it must not reach this half-gone
    // controller. The panel goes before its window, whose scene it still refers to.
    window_->disconnect(this);
    delete content_.data();
    delete window_.data();
}

QRect PanelWindow::placement(const QRect& anchor, const QSize& size, const QRect& screen) {
    const bool below = anchor.center().y() < screen.center().y();
    // The room on the icon's side of it; a taller panel is cut to it (its content scrolls)
    // rather than pushed over the icon.
    const int top = below ? std::max(screen.top(), anchor.bottom() + 1 + gap) : screen.top();
    const int bottom =
        below ? screen.bottom() + 1 : std::min(screen.bottom() + 1, anchor.top() - gap);
    const int height = std::max(1, std::min(size.height(), bottom - top));
    int x = anchor.center().x() - size.width() / 2;
    int y = below ? top : bottom - height;
    x = std::max(screen.left(), std::min(x, screen.right() + 1 - size.width()));
    y = std::max(screen.top(), std::min(y, screen.bottom() + 1 - height));
    return QRect(QPoint(x, y), QSize(size.width(), height));
}

void PanelWindow::toggle(const QRect& anchor) {
    if (isOpen()) {
        close();
        return;
    }
    if (closedOnFocusLoss_.isValid() && closedOnFocusLoss_.elapsed() < sameClickMs) {
        closedOnFocusLoss_.invalidate();
        return;
    }
    open(anchor);
}

void PanelWindow::openWindow() {
    if (isOpen() && !normalWindow_)
        close();
    normalWindow_ = true;
    open(QRect());
}

void PanelWindow::open(const QRect& anchor) {
    anchor_ = anchor.isValid() ? anchor : QRect(QCursor::pos(), QSize(1, 1));
    if (isOpen()) {
        place();
        window_->requestActivate();
        return;
    }

    QQmlComponent component(
        &engine_, QUrl(QStringLiteral("qrc:/qt/qml/Twinhollow/Panel/MenuContentView.qml")));
    QObject* object = component.createWithInitialProperties(
        {{QStringLiteral("appState"), QVariant::fromValue(&state_)},
         {QStringLiteral("shortcuts"), QVariant::fromValue(shortcuts_)},
         {QStringLiteral("dark"), scheme_.property("dark").toBool()}});
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) {
        qWarning("The panel could not be built: %s", qPrintable(component.errorString()));
        delete object;
        return;
    }

    auto* window = new QQuickWindow;
    window->setFlags(normalWindow_ ? Qt::Window
                                   : Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window->setTitle(QStringLiteral("Twinhollow"));
    item->setParent(window);
    item->setParentItem(window->contentItem());
    window_ = window;
    content_ = item;
    wasActive_ = false;

    connect(item, &QQuickItem::implicitHeightChanged, this, &PanelWindow::place);
    connect(item, SIGNAL(closePanel()), this, SLOT(close()), Qt::QueuedConnection);
    connect(item, SIGNAL(quitRequested()), this, SIGNAL(quitRequested()), Qt::QueuedConnection);
    connect(window, &QWindow::activeChanged, this, [this, window] {
        if (window != window_)
            return;
        if (window->isActive()) {
            wasActive_ = true;
        } else if (wasActive_ && !normalWindow_) {
            closedOnFocusLoss_.start();
            close();
        }
    });

    // Closed by its window manager (a normal window's close button).
    connect(window, &QWindow::visibleChanged, this, [this, window](bool visible) {
        if (window == window_ && !visible)
            close();
    });

    place();
    window->show();
    window->requestActivate();
    item->forceActiveFocus();
    Q_EMIT openChanged(true);
}

void PanelWindow::close() {
    if (!window_)
        return;
    QQuickWindow* window = window_;
    QQuickItem* content = content_;
    window_ = nullptr;
    content_ = nullptr;
    normalWindow_ = false;
    window->disconnect(this);
    window->hide();
    // Deferred (this may run inside one of the panel's own handlers), the panel first: deleted
    // in its window's teardown, its items would reach into a window already half destroyed.
    if (content)
        content->deleteLater();
    window->deleteLater();
    Q_EMIT openChanged(false);
}

void PanelWindow::setDark(bool dark) {
    if (content_)
        content_->setProperty("dark", dark);
}

void PanelWindow::place() {
    if (!window_ || !content_)
        return;
    const QSize wanted(width, std::max(1, qCeil(content_->implicitHeight())));
    QScreen* screen = QGuiApplication::screenAt(anchor_.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen && window_->screen() != screen)
        window_->setScreen(screen);
    // Without the desktop's panels and docks: the tray's own bar is no room for the panel.
    const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), wanted);
    QRect geometry;
    if (normalWindow_) {
        geometry =
            QRect(QPoint(0, 0), QSize(wanted.width(), std::min(wanted.height(), area.height())));
        geometry.moveCenter(area.center());
        geometry.moveTop(std::max(area.top(), geometry.top()));
    } else {
        geometry = placement(anchor_, wanted, area);
    }
    content_->setSize(geometry.size());
    window_->setGeometry(geometry);
}

} // namespace tw
