#include "qtclipboard.h"

#include "promisedmimedata.h"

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

bool QtClipboard::promise(Selection selection, const QStringList& types,
                          std::function<void()> fetch) {
    if (!available())
        return false;
    auto* mime = new PromisedMimeData(types, std::move(fetch));
    clipboard_.setMimeData(mime, modeOf(selection));
    promised_[static_cast<std::size_t>(selection)] = mime;
    return true;
}

void QtClipboard::supply(Selection selection, const std::optional<Content>& content) {
    if (PromisedMimeData* mime = held(selection))
        mime->supply(content);
}

bool QtClipboard::promised(Selection selection) const {
    return held(selection) != nullptr;
}

PromisedMimeData* QtClipboard::held(Selection selection) const {
    PromisedMimeData* mime = promised_[static_cast<std::size_t>(selection)];
    return mime && clipboard_.mimeData(modeOf(selection)) == mime ? mime : nullptr;
}

} // namespace tw
