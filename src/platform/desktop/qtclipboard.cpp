#include "qtclipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace tw {

namespace {

QClipboard::Mode modeOf(Clipboard::Selection selection) {
    switch (selection) {
    case Clipboard::Selection::clipboard:
        return QClipboard::Clipboard;
    case Clipboard::Selection::primary:
        return QClipboard::Selection;
    }
    return QClipboard::Clipboard;
}

} // namespace

QtClipboard::QtClipboard(QClipboard& clipboard) : clipboard_(clipboard) {}

bool QtClipboard::available() const {
    // Elsewhere (Wayland, offscreen) Qt's clipboard is only ours while a window of ours has
    // the focus, which a tray program never has when control changes hands.
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

QStringList QtClipboard::types(Selection selection) {
    const QMimeData* mime = clipboard_.mimeData(modeOf(selection));
    return mime ? mime->formats() : QStringList();
}

QByteArray QtClipboard::data(Selection selection, const QString& type) {
    const QMimeData* mime = clipboard_.mimeData(modeOf(selection));
    return mime ? mime->data(type) : QByteArray();
}

void QtClipboard::set(Selection selection, const Content& content) {
    // Raw bytes per type: an image is handed on exactly as it came, never decoded and
    // encoded again.
    auto* mime = new QMimeData;
    for (const auto& [type, bytes] : content)
        mime->setData(type, bytes);
    clipboard_.setMimeData(mime, modeOf(selection));
}

} // namespace tw
