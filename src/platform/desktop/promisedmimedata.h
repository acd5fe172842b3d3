#pragma once

#include "app/clipboard.h"

#include <QMimeData>

#include <vector>

class QEventLoop;

namespace tw {

// Clipboard data whose bytes come later: the types are offered at once, and the first read
// of a type asks for the bytes and waits for them.
//
// Qt answers an X selection request by reading the data inside its own event handling, with
// no way to answer later. So the read waits in a nested event loop, bounded below the time
// toolkits wait for an answer, while the link brings the bytes.
class PromisedMimeData final : public QMimeData {
  public:
    PromisedMimeData(QStringList types, std::function<void()> fetch);
    ~PromisedMimeData() override;

    QStringList formats() const override { return types_; }
    bool hasFormat(const QString& type) const override { return types_.contains(type); }

    // The bytes, or none when they will not come; every waiting read returns.
    void supply(const std::optional<Clipboard::Content>& content);

  protected:
    QVariant retrieveData(const QString& type, QMetaType preferredType) const override;

  private:
    const QStringList types_;
    const std::function<void()> fetch_;
    Clipboard::Content content_;
    bool supplied_ = false;
    mutable bool fetching_ = false;
    mutable std::vector<QEventLoop*> waiting_;
};

} // namespace tw
