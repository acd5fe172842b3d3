#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tw {

// The rules of the code field: the typed text is kept normalised and at most six
// user-perceived characters long.
class PairingDraft final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

  public:
    using QObject::QObject;

    // The normalised text cut to its first six characters.
    Q_INVOKABLE static QString clean(const QString& text);
    // The number of user-perceived characters (grapheme clusters).
    Q_INVOKABLE static int length(const QString& text);
};

} // namespace tw
