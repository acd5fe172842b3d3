#include "wlrootsvirtualdevices.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace tw {

namespace {

// A wheel click in wl_pointer axis units, as libinput reports one.
constexpr double wheelClickValue = 15;

// The smallest rectangle that holds every display: the frame of absolute motion.
Rect layoutBox(const std::vector<Rect>& displays) {
    if (displays.empty())
        return {};
    double left = displays.front().x;
    double top = displays.front().y;
    double right = left + displays.front().width;
    double bottom = top + displays.front().height;
    for (const Rect& d : displays) {
        left = std::min(left, d.x);
        top = std::min(top, d.y);
        right = std::max(right, d.x + d.width);
        bottom = std::max(bottom, d.y + d.height);
    }
    return {left, top, right - left, bottom - top};
}

// An anonymous file holding the keymap text with its terminating zero, as compositors read it.
int keymapFile(const QByteArray& text) {
    const int fd = memfd_create("twinhollow-keymap", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    const char* data = text.constData();
    const auto size = static_cast<std::size_t>(text.size()) + 1;
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        written += static_cast<std::size_t>(n);
    }
    return fd;
}

} // namespace

std::unique_ptr<WlrootsVirtualDevices>
WlrootsVirtualDevices::create(wl_display* display, wl_seat* seat,
                              zwp_virtual_keyboard_manager_v1* keyboards,
                              zwlr_virtual_pointer_manager_v1* pointers, WaylandKeymap& keymap) {
    if (!seat || !keyboards || !pointers)
        return nullptr;
    const QByteArray text = keymap.text();
    const int fd = text.isEmpty() ? -1 : keymapFile(text);
    // A virtual keyboard without a keymap is a protocol error at its first key.
    if (fd < 0)
        return nullptr;
    wayland::Keyboard keyboard(
        zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboards, seat));
    zwp_virtual_keyboard_v1_keymap(keyboard.get(), WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<std::uint32_t>(text.size() + 1));
    ::close(fd);
    wayland::Pointer pointer(
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointers, seat));
    std::unique_ptr<WlrootsVirtualDevices> devices(
        new WlrootsVirtualDevices(display, keymap, std::move(keyboard), std::move(pointer)));
    if (keymap.modifiers().group != 0)
        devices->sendModifiers();
    return devices;
}

WlrootsVirtualDevices::WlrootsVirtualDevices(wl_display* display, WaylandKeymap& keymap,
                                             wayland::Keyboard keyboard, wayland::Pointer pointer)
    : display_(display), keymap_(keymap), keyboard_(std::move(keyboard)),
      pointer_(std::move(pointer)) {
    clock_.start();
}

bool WlrootsVirtualDevices::ready() const {
    return wl_display_get_error(display_) == 0 && keyboard_ && pointer_;
}

std::uint32_t WlrootsVirtualDevices::now() const {
    return static_cast<std::uint32_t>(clock_.elapsed());
}

void WlrootsVirtualDevices::sendModifiers() {
    const WaylandKeymap::Modifiers m = keymap_.modifiers();
    zwp_virtual_keyboard_v1_modifiers(keyboard_.get(), m.depressed, m.latched, m.locked, m.group);
}

void WlrootsVirtualDevices::key(std::uint32_t evdev, bool down) {
    zwp_virtual_keyboard_v1_key(keyboard_.get(), now(), evdev,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED
                                     : WL_KEYBOARD_KEY_STATE_RELEASED);
    keymap_.update(evdev, down);
    sendModifiers();
}

void WlrootsVirtualDevices::button(std::uint32_t evdev, bool down) {
    zwlr_virtual_pointer_v1_button(pointer_.get(), now(), evdev,
                                   down ? WL_POINTER_BUTTON_STATE_PRESSED
                                        : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer_.get());
}

void WlrootsVirtualDevices::moveTo(Point location, const std::vector<Rect>& displays) {
    const Rect box = layoutBox(displays);
    if (box.width <= 0 || box.height <= 0)
        return;
    const auto coordinate = [](double v, double origin, double extent) {
        return static_cast<std::uint32_t>(std::clamp(std::round(v - origin), 0.0, extent - 1));
    };
    zwlr_virtual_pointer_v1_motion_absolute(
        pointer_.get(), now(), coordinate(location.x, box.x, box.width),
        coordinate(location.y, box.y, box.height), static_cast<std::uint32_t>(box.width),
        static_cast<std::uint32_t>(box.height));
    zwlr_virtual_pointer_v1_frame(pointer_.get());
}

void WlrootsVirtualDevices::scroll(const Scroll& s) {
    zwlr_virtual_pointer_v1* p = pointer_.get();
    const std::uint32_t time = now();
    const std::uint32_t source =
        s.clicks ? WL_POINTER_AXIS_SOURCE_WHEEL : WL_POINTER_AXIS_SOURCE_FINGER;
    // wlroots gives a source to the axis named last, and asserts that every axis of one frame
    // has the same source: each axis request is followed by the source.
    const auto axis = [&](std::uint32_t which, double value) {
        if (value == 0)
            return;
        if (s.clicks) {
            zwlr_virtual_pointer_v1_axis_discrete(p, time, which,
                                                  wl_fixed_from_double(value * wheelClickValue),
                                                  static_cast<std::int32_t>(value));
        } else {
            zwlr_virtual_pointer_v1_axis(p, time, which, wl_fixed_from_double(value));
        }
        zwlr_virtual_pointer_v1_axis_source(p, source);
    };
    axis(WL_POINTER_AXIS_VERTICAL_SCROLL, s.vertical);
    axis(WL_POINTER_AXIS_HORIZONTAL_SCROLL, s.horizontal);
    if (s.ended) {
        for (std::uint32_t which :
             {WL_POINTER_AXIS_VERTICAL_SCROLL, WL_POINTER_AXIS_HORIZONTAL_SCROLL}) {
            zwlr_virtual_pointer_v1_axis_stop(p, time, which);
            zwlr_virtual_pointer_v1_axis_source(p, source);
        }
    }
    zwlr_virtual_pointer_v1_frame(p);
}

void WlrootsVirtualDevices::nudgePointer() {
    zwlr_virtual_pointer_v1_motion(pointer_.get(), now(), 0, 0);
    zwlr_virtual_pointer_v1_frame(pointer_.get());
}

void WlrootsVirtualDevices::flush() {
    wl_display_flush(display_);
}

} // namespace tw
