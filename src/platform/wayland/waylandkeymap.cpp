#include "waylandkeymap.h"

#include <cstdlib>
#include <cstring>

namespace tw {

namespace {

constexpr xkb_keycode_t xKeycodeOffset = 8;

} // namespace

WaylandKeymap::WaylandKeymap(Context context, Keymap keymap, State state)
    : context_(std::move(context)), keymap_(std::move(keymap)), state_(std::move(state)) {}

std::optional<WaylandKeymap> WaylandKeymap::compile(const KeyboardLayout& layout) {
    if (auto keymap = tryCompile(Context(xkb_context_new(XKB_CONTEXT_NO_FLAGS)), layout))
        return keymap;
    return tryCompile(Context(xkb_context_new(XKB_CONTEXT_NO_FLAGS)), {});
}

std::optional<WaylandKeymap> WaylandKeymap::tryCompile(Context context,
                                                       const KeyboardLayout& layout) {
    if (!context)
        return std::nullopt;
    const auto name = [](const QByteArray& n) { return n.isEmpty() ? nullptr : n.constData(); };
    const xkb_rule_names names = {name(layout.rules), name(layout.model), name(layout.layout),
                                  name(layout.variant), name(layout.options)};
    Keymap keymap(xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap)
        return std::nullopt;
    State state(xkb_state_new(keymap.get()));
    if (!state)
        return std::nullopt;
    if (layout.group != 0)
        xkb_state_update_mask(state.get(), 0, 0, 0, 0, 0, layout.group);
    return WaylandKeymap(std::move(context), std::move(keymap), std::move(state));
}

QByteArray WaylandKeymap::text() const {
    using Text = CHandle<char, std::free>;
    const Text text(xkb_keymap_get_as_string(keymap_.get(), XKB_KEYMAP_FORMAT_TEXT_V1));
    return text ? QByteArray(text.get()) : QByteArray();
}

void WaylandKeymap::update(std::uint32_t evdev, bool down) {
    xkb_state_update_key(state_.get(), evdev + xKeycodeOffset, down ? XKB_KEY_DOWN : XKB_KEY_UP);
}

WaylandKeymap::Modifiers WaylandKeymap::modifiers() const {
    xkb_state* s = state_.get();
    return {xkb_state_serialize_mods(s, XKB_STATE_MODS_DEPRESSED),
            xkb_state_serialize_mods(s, XKB_STATE_MODS_LATCHED),
            xkb_state_serialize_mods(s, XKB_STATE_MODS_LOCKED),
            xkb_state_serialize_layout(s, XKB_STATE_LAYOUT_EFFECTIVE)};
}

bool WaylandKeymap::capsLocked() const {
    return xkb_state_mod_name_is_active(state_.get(), XKB_MOD_NAME_CAPS, XKB_STATE_MODS_LOCKED) > 0;
}

std::optional<std::uint32_t> WaylandKeymap::keyOfKeysym(xkb_keysym_t keysym) const {
    struct Search {
        xkb_keysym_t keysym;
        std::optional<std::uint32_t> found;
    } search{keysym, std::nullopt};
    xkb_keymap_key_for_each(
        keymap_.get(),
        [](xkb_keymap* keymap, xkb_keycode_t key, void* data) {
            auto* s = static_cast<Search*>(data);
            const xkb_keysym_t* syms = nullptr;
            if (!s->found && key >= xKeycodeOffset &&
                xkb_keymap_key_get_syms_by_level(keymap, key, 0, 0, &syms) > 0 &&
                syms[0] == s->keysym)
                s->found = key - xKeycodeOffset;
        },
        &search);
    return search.found;
}

std::optional<QString> WaylandKeymap::keyName(std::uint32_t evdev) const {
    const xkb_keycode_t xkbKey = evdev + xKeycodeOffset;
    const xkb_layout_index_t layout = xkb_state_key_get_layout(state_.get(), xkbKey);
    if (layout == XKB_LAYOUT_INVALID)
        return std::nullopt;
    const xkb_keysym_t* syms = nullptr;
    const int n = xkb_keymap_key_get_syms_by_level(keymap_.get(), xkbKey, layout, 0, &syms);
    if (n <= 0)
        return std::nullopt;
    const char32_t ch = xkb_keysym_to_utf32(syms[0]);
    if (ch < 0x20 || ch == 0x7F)
        return std::nullopt;
    return QString::fromUcs4(&ch, 1);
}

} // namespace tw
