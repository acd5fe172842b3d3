#pragma once

#include "input/edgewatch.h"

namespace tw {

// In-memory edge watch for unit tests: records what is watched, and a test reports pushes.
class FakeEdgeWatch final : public EdgeWatch {
  public:
    bool isAvailable = true;
    std::vector<EdgeSwitch::Segment> watched;
    std::optional<EdgeSwitch::Side> watchedSide;

    bool available() const override { return isAvailable; }
    void watch(const std::vector<EdgeSwitch::Segment>& segments, EdgeSwitch::Side side) override {
        watched = segments;
        watchedSide = segments.empty() ? std::nullopt : std::optional(side);
    }
    void reportDisplaysChanged() {
        if (onDisplaysChanged)
            onDisplaysChanged();
    }
    void report(const Push& push) {
        if (onPush)
            onPush(push);
    }
};

} // namespace tw
