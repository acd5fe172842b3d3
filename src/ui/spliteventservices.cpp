#include "spliteventservices.h"

namespace tw {

SplitEventServices::SplitEventServices(std::unique_ptr<EventServices> capture,
                                       std::unique_ptr<EventServices> posting)
    : capture_(std::move(capture)), posting_(std::move(posting)) {}

bool SplitEventServices::createTap(TapCallback callback) {
    return capture_->createTap(std::move(callback));
}

bool SplitEventServices::hasTap() const {
    return capture_->hasTap();
}

void SplitEventServices::enableTap() {
    capture_->enableTap();
}

void SplitEventServices::setTapShortcuts(const std::vector<Hotkey>& shortcuts) {
    capture_->setTapShortcuts(shortcuts);
}

void SplitEventServices::setTapRecording(bool recording) {
    capture_->setTapRecording(recording);
}

void SplitEventServices::setTapRemote(bool remote) {
    capture_->setTapRemote(remote);
    locked_ = remote && !capture_->remoteGrabRefused();
}

std::vector<Hotkey> SplitEventServices::refusedShortcuts() const {
    return capture_->refusedShortcuts();
}

void SplitEventServices::retryTapShortcuts() {
    capture_->retryTapShortcuts();
}

void SplitEventServices::setOnRefusedShortcutsChanged(std::function<void()> callback) {
    capture_->setOnRefusedShortcutsChanged(std::move(callback));
}

bool SplitEventServices::post(const InputEvent& event, PostLocation location) {
    return posting_->post(event, location);
}

void SplitEventServices::postModifierRelease() {
    posting_->postModifierRelease();
}

std::optional<Point> SplitEventServices::pointerLocation() {
    return posting_->pointerLocation();
}

void SplitEventServices::warpPointer(Point location) {
    capture_->warpPointer(location);
    // The capture window holds the pointer locked: a posted move would come back to it as
    // motion, and go to the other machine.
    if (locked_)
        return;
    posting_->warpPointer(location);
}

void SplitEventServices::associateMouseAndCursor(bool attached) {
    capture_->associateMouseAndCursor(attached);
}

void SplitEventServices::hideCursor() {
    capture_->hideCursor();
}

void SplitEventServices::showCursor() {
    capture_->showCursor();
}

std::vector<Rect> SplitEventServices::activeDisplayBounds() {
    return capture_->activeDisplayBounds();
}

bool SplitEventServices::listenEventAccess() {
    return capture_->listenEventAccess();
}

void SplitEventServices::requestListenEventAccess() {
    capture_->requestListenEventAccess();
}

bool SplitEventServices::accessibilityTrusted() {
    return posting_->accessibilityTrusted();
}

bool SplitEventServices::requestAccessibility() {
    return posting_->requestAccessibility();
}

bool SplitEventServices::secureInputEnabled() {
    return capture_->secureInputEnabled();
}

bool SplitEventServices::remoteGrabRefused() const {
    return capture_->remoteGrabRefused();
}

void SplitEventServices::setOnRemoteGrabLost(std::function<void()> callback) {
    capture_->setOnRemoteGrabLost([this, callback = std::move(callback)] {
        locked_ = false;
        if (callback)
            callback();
    });
}

std::optional<QString> SplitEventServices::keyLayoutName(std::uint16_t keyCode) {
    return capture_->keyLayoutName(keyCode);
}

} // namespace tw
