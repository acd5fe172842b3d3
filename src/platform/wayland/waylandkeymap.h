#pragma once

#include "waylandkeyboardlayout.h"

#include "core/chandle.h"

#include <QByteArray>
#include <QString>

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <optional>

namespace tw {

// The keymap of a layout and the state of its keys as this program posted them: what a
// virtual keyboard uploads, what the modifier state it reports follows, and where key names
// and media keys are looked up.
class WaylandKeymap {
  public:
    // The layout's keymap; xkbcommon's defaults where it cannot compile the layout; none when
    // even those fail.
    static std::optional<WaylandKeymap> compile(const KeyboardLayout& layout);

    // The context, for keymaps the compositor sends.
    xkb_context* context() const { return context_.get(); }
    // The keymap in the text form compositors read.
    QByteArray text() const;
    void update(std::uint32_t evdev, bool down);
    struct Modifiers {
        std::uint32_t depressed = 0;
        std::uint32_t latched = 0;
        std::uint32_t locked = 0;
        std::uint32_t group = 0;
    };
    Modifiers modifiers() const;
    bool capsLocked() const;
    // The key whose unmodified level types this keysym.
    std::optional<std::uint32_t> keyOfKeysym(xkb_keysym_t keysym) const;
    // The unshifted text of the key, none when it types none.
    std::optional<QString> keyName(std::uint32_t evdev) const;

  private:
    using Context = CHandle<xkb_context, xkb_context_unref>;
    using Keymap = CHandle<xkb_keymap, xkb_keymap_unref>;
    using State = CHandle<xkb_state, xkb_state_unref>;
    WaylandKeymap(Context context, Keymap keymap, State state);
    static std::optional<WaylandKeymap> tryCompile(Context context, const KeyboardLayout& layout);

    Context context_;
    Keymap keymap_;
    State state_;
};

} // namespace tw
