/*
 * Serves modifier keys from one constant table, so the span and pointers it hands out stay valid
 * for the whole run.
 */
#include "modifierkeys.h"

#include "inputevent.h"

namespace tw::ModifierKeys {

namespace {

using namespace EventFlag;
constexpr Class table[] = {
    {shift, {0x38, shift, leftShift}, {0x3C, shift, rightShift}},
    {control, {0x3B, control, leftControl}, {0x3E, control, rightControl}},
    {option, {0x3A, option, leftOption}, {0x3D, option, rightOption}},
    {command, {0x37, command, leftCommand}, {0x36, command, rightCommand}},
};
static_assert(capsLock.deviceIndependent == EventFlag::capsLock);

} // namespace

std::span<const Class> classes() {
    return table;
}

const Key* find(std::uint16_t keyCode) {
    for (const Class& c : table) {
        if (c.left.keyCode == keyCode)
            return &c.left;
        if (c.right.keyCode == keyCode)
            return &c.right;
    }
    // Caps Lock has no left and right pair, so it sits outside the table: 0x39 matches here, 0x38
    // above.
    return keyCode == capsLock.keyCode ? &capsLock : nullptr;
}

} // namespace tw::ModifierKeys
