/*
 * Turns an event's modifier flags into the key changes that bring a synthetic keyboard in line
 * with them, and turns held keys back into flag bits. The shared state is held_. Both sync and set
 * update it as if the keys had already been posted, so a caller must post what sync returns or the
 * record and the keyboard drift apart.
 */
#include "heldmodifiers.h"

#include "modifierkeys.h"

namespace tw {

std::vector<HeldModifiers::Change> HeldModifiers::sync(std::uint64_t flags,
                                                       std::optional<std::uint16_t> changedKey) {
    std::vector<Change> releases;
    std::vector<Change> presses;
    for (const ModifierKeys::Class& c : ModifierKeys::classes()) {
        const std::uint16_t left = c.left.keyCode;
        const std::uint16_t right = c.right.keyCode;
        std::set<std::uint16_t> wanted;
        if (flags & c.bit) {
            if (flags & c.left.side)
                wanted.insert(left);
            if (flags & c.right.side)
                wanted.insert(right);
            // The class is on but no side is named, so exactly one key is chosen. An empty
            // changedKey equals neither code, so it is dereferenced only when it has a value. With
            // the right key held and no changedKey, right stays wanted and nothing is posted.
            if (wanted.empty()) {
                if (changedKey == left || changedKey == right)
                    wanted.insert(*changedKey);
                else if (held_.contains(right) && !held_.contains(left))
                    wanted.insert(right);
                else
                    wanted.insert(left);
            }
        }
        for (std::uint16_t key : {left, right}) {
            const bool held = held_.contains(key);
            if (held && !wanted.contains(key))
                releases.push_back({key, false});
            else if (!held && wanted.contains(key))
                presses.push_back({key, true});
        }
    }
    // The loop above compares against the old held_, so changes are applied only once both lists
    // are complete.
    for (const Change& change : releases)
        held_.erase(change.keyCode);
    for (const Change& change : presses)
        held_.insert(change.keyCode);
    releases.insert(releases.end(), presses.begin(), presses.end());
    return releases;
}

void HeldModifiers::set(std::uint16_t keyCode, bool down) {
    const ModifierKeys::Key* key = ModifierKeys::find(keyCode);
    if (!key || keyCode == ModifierKeys::capsLock.keyCode)
        return;
    if (down)
        held_.insert(keyCode);
    else
        held_.erase(keyCode);
}

std::vector<std::uint16_t> HeldModifiers::releaseAll() {
    std::vector<std::uint16_t> keys(held_.begin(), held_.end());
    held_.clear();
    return keys;
}

std::uint64_t
HeldModifiers::flags(const std::function<bool(std::uint16_t keyCode)>& physicallyDown) const {
    std::uint64_t flags = 0;
    for (const ModifierKeys::Class& c : ModifierKeys::classes()) {
        for (const ModifierKeys::Key& key : {c.left, c.right}) {
            // Asks physicallyDown only about keys not already in held_.
            if (held_.contains(key.keyCode) || physicallyDown(key.keyCode))
                flags |= key.deviceIndependent | key.side;
        }
    }
    return flags;
}

} // namespace tw
