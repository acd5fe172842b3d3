#pragma once

#include "input/eventservices.h"
#include "input/heldmodifiers.h"
#include "input/postkind.h"
#include "input/scrollremainder.h"

#include <cstdint>
#include <optional>

namespace tw {

class X11Connection;
class X11KeyState;
class X11Keymap;
struct X11Devices;

// Posts synthetic events through XTest: keys, buttons, motion, wheel clicks and media keys,
// with the modifier keys the events' flags name held on the XTest keyboard. Each post goes out
// in one write.
class X11Poster {
  public:
    X11Poster(X11Connection& connection, const X11Devices& devices, X11KeyState& keyState,
              X11Keymap& keymap);
    // Releases the modifiers still held and lets the XTest keyboard repeat again.
    ~X11Poster();

    // Turns the server's auto-repeat off on the XTest keyboard.
    void start();

    bool post(const InputEvent& event, EventServices::PostLocation location);
    void postModifierRelease();
    const HeldModifiers& heldModifiers() const { return held_; }

  private:
    std::uint32_t fakeInput(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0,
                            std::int16_t y = 0);
    void fakeKey(std::uint8_t xKeycode, bool press);
    void fakeKeyCode(std::uint16_t keyCode, bool press);
    void syncModifiers(std::uint64_t flags, std::optional<std::uint16_t> changedKey, bool syncCaps);
    bool postAs(PostKind kind, const InputEvent& event, EventServices::PostLocation location);
    bool postKey(const InputEvent& event);
    bool postButton(const InputEvent& event, bool press);
    bool postScroll(const InputEvent& event);
    bool postSystemDefined(const InputEvent& event);
    void moveTo(Point location);
    void setPostedRepeatOff(bool off);

    X11Connection& connection_;
    const X11Devices& devices_;
    X11KeyState& keyState_;
    X11Keymap& keymap_;
    HeldModifiers held_;
    ScrollRemainder scroll_;
    // While this program runs, its XTest keyboard does not auto-repeat: a key held by posting
    // repeats only as the peer's repeats arrive, at the peer's rate. Only that device is
    // changed, never the keyboards the user types on; the master keyboard takes a keyboard's
    // setting each time its events switch to that keyboard.
    bool postedRepeatOff_ = false;
};

} // namespace tw
