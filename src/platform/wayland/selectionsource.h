#pragma once

#include "app/clipboard.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QObject;

namespace tw {

// A selection this program holds: the types it offers and their bytes, given at once or
// fetched when a program first pastes. Serves every paste, those that wait for the fetch too.
// Pastes still waiting when it goes are closed, so no reader blocks on them.
class SelectionSource {
  public:
    // writers: the parent of the writers that hand the bytes out, which may outlive the source.
    SelectionSource(QObject* writers, const Clipboard::Content& content);
    SelectionSource(QObject* writers, QStringList types, std::function<void()> fetch);
    ~SelectionSource();
    SelectionSource(const SelectionSource&) = delete;
    SelectionSource& operator=(const SelectionSource&) = delete;

    const QStringList& types() const { return types_; }
    bool promised() const { return static_cast<bool>(fetch_); }
    // The bytes of one type from memory: empty when not offered or not fetched yet.
    QByteArray held(const QString& type) const;

    // A program pastes into fd (which this takes): written now when the bytes are here,
    // otherwise once they are, and the first such paste starts the fetch. The fetch is
    // called last: what it sets off may destroy this source.
    void requested(const QString& type, int fd);
    // The fetched bytes, or none when they could not be had: the waiting pastes get them, or
    // are closed. Only a promised source not yet supplied takes them.
    void supply(const std::optional<Clipboard::Content>& content);
    // The selection went to another program: the waiting pastes are closed.
    void dropWaiting();

  private:
    void serve(int fd, const QString& type) const;

    QObject* writers_;
    QStringList types_;
    Clipboard::Content content_;
    bool supplied_ = false;
    std::function<void()> fetch_;
    bool fetching_ = false;
    // Pastes that wait for the bytes: the type asked for and the reader's descriptor.
    std::vector<std::pair<QString, int>> waiting_;
};

} // namespace tw
