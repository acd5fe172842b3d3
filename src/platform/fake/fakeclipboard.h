#pragma once

#include "app/clipboard.h"

#include <set>
#include <utility>

namespace tw {

// Two selections held in memory; counts reads and writes so tests can tell what was asked.
class FakeClipboard final : public Clipboard {
  public:
    bool available() const override { return isAvailable; }
    QStringList types(Selection selection) override {
        QStringList list;
        for (const auto& [type, bytes] : content(selection))
            list.append(type);
        return list;
    }
    QByteArray data(Selection selection, const QString& type) override {
        ++reads;
        const Content& held = content(selection);
        const auto it = held.find(type);
        return it == held.end() ? QByteArray() : it->second;
    }
    void set(Selection selection, const Content& c) override {
        ++writes;
        content(selection) = c;
        promisedSelections.erase(selection);
    }
    // A promised selection holds its types with no bytes until supplied.
    bool promise(Selection selection, const QStringList& types,
                 std::function<void()> fetch) override {
        if (!canPromise)
            return false;
        Content& held = content(selection);
        held.clear();
        for (const QString& type : types)
            held.emplace(type, QByteArray());
        promisedSelections.insert(selection);
        fetches[selection] = std::move(fetch);
        return true;
    }
    void supply(Selection selection, const std::optional<Content>& c) override {
        if (!promisedSelections.count(selection))
            return;
        if (c)
            content(selection) = *c;
        else
            suppliedNothing = true;
    }
    bool promised(Selection selection) const override {
        return promisedSelections.count(selection) > 0;
    }
    // A program pastes: the first paste of a promise asks for its bytes.
    void paste(Selection selection) {
        if (const std::function<void()> fetch = std::exchange(fetches[selection], {}))
            fetch();
    }

    Content& content(Selection selection) {
        switch (selection) {
        case Selection::clipboard:
            return clipboard;
        case Selection::primary:
            return primary;
        }
        return clipboard;
    }

    Content clipboard;
    Content primary;
    bool isAvailable = true;
    bool canPromise = false;
    std::set<Selection> promisedSelections;
    std::map<Selection, std::function<void()>> fetches;
    bool suppliedNothing = false;
    int reads = 0;
    int writes = 0;
};

} // namespace tw
