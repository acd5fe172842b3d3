#pragma once

#include "x11devices.h"
#include "x11handles.h"

#include <bitset>
#include <cstdint>
#include <set>

namespace tw {

class X11Connection;

// Which keys are down on the keyboards, whoever has the focus, and which modifiers are
// locked. Raw key events of every keyboard but this program's XTest one keep the keys
// current; XKB state events keep the locks.
class X11KeyState {
  public:
    X11KeyState(X11Connection& connection, const X11Devices& devices);

    // Selects the events and reads the state as it is now.
    void start(const XIDeviceInfo* devices, int count);
    // After a change of the device hierarchy: a keyboard added later is selected as it comes.
    void refreshKeyboards();

    void setKey(int xKeycode, bool down);
    bool isDown(std::uint8_t xKeycode) const { return keysDown_[xKeycode]; }

    // Asks the server when the last toggle this program made has not shown yet.
    bool capsLocked();
    // A key request with this serial may change the locks.
    void lockMayChange(std::uint32_t serial);
    int xkbEventBase() const { return xkbEventBase_; }
    void handleXkbEvent(const xcb_generic_event_t* event);

  private:
    void selectKeyboards(const XIDeviceInfo* devices, int count);
    void readLockState();

    X11Connection& connection_;
    const X11Devices& devices_;
    std::bitset<256> keysDown_;
    // The keyboards whose raw events are selected.
    std::set<int> rawKeyboards_;
    int xkbEventBase_ = -1;
    // After this program toggled Caps Lock itself the value is a guess until the server's event
    // for that request arrives; a check then asks the server. Events older than the last
    // answer are stale.
    unsigned lockedMods_ = 0;
    bool lockUncertain_ = false;
    std::uint32_t lockToggleSerial_ = 0;
    std::uint32_t lockFloorSerial_ = 0;
};

} // namespace tw
