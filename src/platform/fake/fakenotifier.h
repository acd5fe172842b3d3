/*
 * Appends an entry to a public list for each show() call, merging and dropping nothing, so a test
 * sees repeats too; summaries() copies out just the summary texts.
 */
#pragma once

#include "app/notifier.h"

#include <QList>
#include <QString>

namespace tw {

// Notifications kept in memory, in the order shown.
class FakeNotifier final : public Notifier {
  public:
    struct Shown {
        Topic topic;
        QString summary;
        QString body;
    };

    void show(Topic topic, const QString& summary, const QString& body) override {
        shown.append({topic, summary, body});
    }

    QStringList summaries() const {
        QStringList out;
        for (const Shown& s : shown)
            out << s.summary;
        return out;
    }

    QList<Shown> shown;
};

} // namespace tw
