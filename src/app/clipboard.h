#pragma once

#include "core/message.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>

namespace tw {

// The desktop's clipboard and primary selection, by MIME type. Reading asks the current
// owner (which may take a moment); writing makes this program the owner.
class Clipboard {
  public:
    using Selection = msg::ClipboardSelection;
    using Content = std::map<QString, QByteArray>;

    virtual ~Clipboard() = default;
    // False where the desktop gives this program no clipboard of its own.
    virtual bool available() const = 0;
    // The MIME types the selection holds now; empty when it holds nothing.
    virtual QStringList types(Selection selection) = 0;
    virtual QByteArray data(Selection selection, const QString& type) = 0;
    // Takes the selection with exactly these types and bytes.
    virtual void set(Selection selection, const Content& content) = 0;
};

} // namespace tw
