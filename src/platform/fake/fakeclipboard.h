/*
 * Keeps, for each selection, the bytes of each type; set() replaces a selection's content whole,
 * while types() and data() read it. The fields are public, so a test can fill or inspect them
 * without moving the counters.
 */
#pragma once

#include "app/clipboard.h"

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
    // A type that is not held gives an empty array, just like one held with no bytes, and still
    // counts as a read.
    QByteArray data(Selection selection, const QString& type) override {
        ++reads;
        const Content& held = content(selection);
        const auto it = held.find(type);
        return it == held.end() ? QByteArray() : it->second;
    }
    void set(Selection selection, const Content& c) override {
        ++writes;
        content(selection) = c;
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
    int reads = 0;
    int writes = 0;
};

} // namespace tw
