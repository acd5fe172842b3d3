#pragma once

#include <QString>

namespace tw {

// Brief desktop notifications. A notification replaces the last one of the same topic, so a
// change of the link never piles up beside the one before it.
class Notifier {
  public:
    enum class Topic { pairing, link };

    virtual ~Notifier() = default;
    virtual void show(Topic topic, const QString& summary, const QString& body) = 0;
};

} // namespace tw
