#include "promisedmimedata.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace tw {

namespace {

// Qt and GTK programs give a selection owner about five seconds to answer.
constexpr int waitMs = 4000;

} // namespace

PromisedMimeData::PromisedMimeData(QStringList types, std::function<void()> fetch)
    : types_(std::move(types)), fetch_(std::move(fetch)) {}

PromisedMimeData::~PromisedMimeData() {
    // Another program took the selection while a read waited.
    for (QEventLoop* loop : waiting_)
        loop->quit();
}

void PromisedMimeData::supply(const std::optional<Clipboard::Content>& content) {
    if (supplied_)
        return;
    supplied_ = true;
    fetching_ = false;
    if (content)
        content_ = *content;
    for (QEventLoop* loop : waiting_)
        loop->quit();
}

QVariant PromisedMimeData::retrieveData(const QString& type, QMetaType) const {
    if (!types_.contains(type))
        return {};
    if (!supplied_ && !fetching_) {
        fetching_ = true;
        fetch_();
    }
    if (!supplied_) {
        const QPointer<const PromisedMimeData> self(this);
        QEventLoop loop;
        QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
        waiting_.push_back(&loop);
        // Input to our own windows waits; the link and the displays' other events go on.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (!self)
            return {};
        waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &loop));
    }
    const auto it = content_.find(type);
    return it == content_.end() ? QVariant() : QVariant(it->second);
}

} // namespace tw
