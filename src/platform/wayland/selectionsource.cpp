#include "selectionsource.h"

#include "pipewriter.h"

#include <unistd.h>

namespace tw {

namespace {

QStringList typesOf(const Clipboard::Content& content) {
    QStringList types;
    for (const auto& [type, bytes] : content)
        types.append(type);
    return types;
}

} // namespace

SelectionSource::SelectionSource(QObject* writers, const Clipboard::Content& content)
    : writers_(writers), types_(typesOf(content)), content_(content), supplied_(true) {}

SelectionSource::SelectionSource(QObject* writers, QStringList types, std::function<void()> fetch)
    : writers_(writers), types_(std::move(types)), fetch_(std::move(fetch)) {}

SelectionSource::~SelectionSource() {
    dropWaiting();
}

QByteArray SelectionSource::held(const QString& type) const {
    const auto it = content_.find(type);
    return supplied_ && it != content_.end() ? it->second : QByteArray();
}

void SelectionSource::requested(const QString& type, int fd) {
    if (supplied_) {
        serve(fd, type);
        return;
    }
    waiting_.emplace_back(type, fd);
    if (fetching_)
        return;
    fetching_ = true;
    // A copy, called last: what it sets off may replace this source.
    const std::function<void()> fetch = fetch_;
    fetch();
}

void SelectionSource::supply(const std::optional<Clipboard::Content>& content) {
    if (!fetch_ || supplied_)
        return;
    supplied_ = true;
    fetching_ = false;
    if (content)
        content_ = *content;
    const auto waiting = std::exchange(waiting_, {});
    for (const auto& [type, fd] : waiting)
        serve(fd, type);
}

void SelectionSource::dropWaiting() {
    for (const auto& [type, fd] : waiting_)
        ::close(fd);
    waiting_.clear();
}

void SelectionSource::serve(int fd, const QString& type) const {
    const auto it = content_.find(type);
    if (it == content_.end()) {
        ::close(fd);
        return;
    }
    PipeWriter::start(fd, it->second, writers_);
}

} // namespace tw
