#pragma once

#include "app/clipboard.h"

class QClipboard;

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

  private:
    QClipboard& clipboard_;
};

} // namespace tw
