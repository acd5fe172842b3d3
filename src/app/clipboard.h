#pragma once

#include "core/message.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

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

    // Takes the selection with these types before their bytes are here: the first program
    // that pastes calls fetch(), and its paste is answered once supply() brings the bytes.
    // False where the desktop cannot hold a paste while the bytes are on their way; the
    // caller then fetches at once and calls set().
    virtual bool promise(Selection, const QStringList& types, std::function<void()> fetch) {
        (void)types;
        (void)fetch;
        return false;
    }
    // The bytes of a promised selection; none when they will not come, and pastes of it
    // then get nothing.
    virtual void supply(Selection, const std::optional<Content>& content) { (void)content; }
    // Whether the selection still holds this program's promise, bytes supplied or not.
    virtual bool promised(Selection) const { return false; }
};

} // namespace tw
