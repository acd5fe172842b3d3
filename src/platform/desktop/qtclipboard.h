#pragma once

#include "app/clipboard.h"

#include <QPointer>

#include <array>

class QClipboard;

namespace tw {
class PromisedMimeData;
}

namespace tw {

// The X11 clipboard and primary selection through Qt's QClipboard (the xcb platform does
// the selection protocol, INCR transfers of large items included).
class QtClipboard final : public Clipboard {
  public:
    // The clipboard must outlive this object.
    explicit QtClipboard(QClipboard& clipboard);

    bool available() const override;
    QStringList types(Selection selection) override;
    QByteArray data(Selection selection, const QString& type) override;
    void set(Selection selection, const Content& content) override;
    bool promise(Selection selection, const QStringList& types,
                 std::function<void()> fetch) override;
    void supply(Selection selection, const std::optional<Content>& content) override;
    bool promised(Selection selection) const override;

  private:
    PromisedMimeData* held(Selection selection) const;

    QClipboard& clipboard_;
    // Qt deletes the data when another program takes the selection.
    std::array<QPointer<PromisedMimeData>, 2> promised_;
};

} // namespace tw
