#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace tw {

// The one line the panel shows about the last thing that went wrong or needs the user. Every
// part of the state writes it; the last write wins.
class Notice : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;

    const std::optional<QString>& text() const { return text_; }
    // An equal text emits nothing.
    void set(const std::optional<QString>& text);
    // Clears the notice only while it is one that starts with prefix.
    void clearIfStartsWith(const QString& prefix);

  Q_SIGNALS:
    void changed();

  private:
    std::optional<QString> text_;
};

} // namespace tw
