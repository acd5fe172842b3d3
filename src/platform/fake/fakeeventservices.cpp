/*
 * Keeps the platform side of input in plain containers: posted events and pointer warps are
 * appended in call order, and an event given to deliver() runs through the callback that
 * createTap() stored.
 */
#include "fakeeventservices.h"

namespace tw {

EventServices::TapDecision FakeEventServices::deliver(const InputEvent& event) {
    if (!tap_)
        return TapDecision::pass;
    return tap_(event);
}

std::vector<InputEvent> FakeEventServices::postedEvents() const {
    std::vector<InputEvent> events;
    for (const Posted& p : posted)
        events.push_back(p.event);
    return events;
}

void FakeEventServices::reportRefusedChanged() {
    if (onRefused_)
        onRefused_();
}

bool FakeEventServices::createTap(TapCallback callback) {
    // Counted before the check, so refused attempts show up too; a refusal leaves an earlier
    // callback in place.
    ++tapCreations;
    if (!tapAllowed)
        return false;
    tap_ = std::move(callback);
    return true;
}

bool FakeEventServices::post(const InputEvent& event, PostLocation location) {
    posted.push_back({event, location});
    return true;
}

void FakeEventServices::warpPointer(Point location) {
    warps.push_back(location);
    pointer = location;
}

std::optional<QString> FakeEventServices::keyLayoutName(std::uint16_t keyCode) {
    if (auto it = layoutNames.find(keyCode); it != layoutNames.end())
        return it->second;
    return std::nullopt;
}

} // namespace tw
