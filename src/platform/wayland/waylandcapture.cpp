#include "waylandcapture.h"

#include "waylandinputreader.h"

#include "core/logging.h"

#include <QDeadlineTimer>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tw {

namespace {

WaylandCapture* self(void* data) {
    return static_cast<WaylandCapture*>(data);
}

constexpr wl_seat_listener seatListener = {
    [](void* data, wl_seat*, std::uint32_t caps) { self(data)->seatCapabilities(caps); },
    [](void*, wl_seat*, const char*) {},
};

constexpr wl_pointer_listener pointerListener = {
    [](void* data, wl_pointer*, std::uint32_t serial, wl_surface* surface, wl_fixed_t, wl_fixed_t) {
        self(data)->pointerEnter(serial, surface);
    },
    [](void* data, wl_pointer*, std::uint32_t, wl_surface* surface) {
        self(data)->pointerLeave(surface);
    },
    // Absolute motion stays put under the lock; relative motion is what moves.
    [](void*, wl_pointer*, std::uint32_t, wl_fixed_t, wl_fixed_t) {},
    [](void* data, wl_pointer*, std::uint32_t serial, std::uint32_t time, std::uint32_t button,
       std::uint32_t state) {
        self(data)->button(serial, time, button, state == WL_POINTER_BUTTON_STATE_PRESSED);
    },
    [](void* data, wl_pointer*, std::uint32_t, std::uint32_t axis, wl_fixed_t value) {
        self(data)->reader().axis(axis, wl_fixed_to_double(value));
    },
    [](void* data, wl_pointer*) { self(data)->reader().frame(); },
    [](void* data, wl_pointer*, std::uint32_t source) { self(data)->reader().axisSource(source); },
    [](void*, wl_pointer*, std::uint32_t, std::uint32_t) {},
    [](void* data, wl_pointer*, std::uint32_t axis, std::int32_t discrete) {
        self(data)->reader().axisDiscrete(axis, discrete);
    },
    [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
};

constexpr wl_keyboard_listener keyboardListener = {
    [](void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
        if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1)
            self(data)->reader().keymap(fd, size);
        else
            ::close(fd);
    },
    [](void* data, wl_keyboard*, std::uint32_t serial, wl_surface* surface, wl_array* keys) {
        self(data)->keyboardEnter(serial, surface, keys);
    },
    [](void* data, wl_keyboard*, std::uint32_t, wl_surface* surface) {
        self(data)->keyboardLeave(surface);
    },
    [](void* data, wl_keyboard*, std::uint32_t serial, std::uint32_t time, std::uint32_t key,
       std::uint32_t state) {
        self(data)->inputSerial(serial);
        self(data)->reader().key(key, state == WL_KEYBOARD_KEY_STATE_PRESSED, time);
    },
    [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t locked,
       std::uint32_t) { self(data)->reader().modifiers(locked); },
    [](void* data, wl_keyboard*, std::int32_t rate, std::int32_t delay) {
        self(data)->reader().repeatInfo(rate, delay);
    },
};

constexpr zwp_relative_pointer_v1_listener relativeListener = {
    [](void* data, zwp_relative_pointer_v1*, std::uint32_t, std::uint32_t, wl_fixed_t dx,
       wl_fixed_t dy, wl_fixed_t, wl_fixed_t) {
        // The accelerated deltas, as the pointer would have moved.
        self(data)->reader().relativeMotion(wl_fixed_to_double(dx), wl_fixed_to_double(dy));
    },
};

constexpr zwp_locked_pointer_v1_listener lockListener = {
    [](void* data, zwp_locked_pointer_v1*) { self(data)->setLocked(true); },
    [](void* data, zwp_locked_pointer_v1*) { self(data)->setLocked(false); },
};

constexpr xdg_wm_base_listener wmBaseListener = {
    [](void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); },
};

constexpr xdg_surface_listener xdgSurfaceListener = {
    [](void* data, xdg_surface*, std::uint32_t serial) { self(data)->surfaceConfigure(serial); },
};

constexpr xdg_toplevel_listener toplevelListener = {
    [](void* data, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array*) {
        self(data)->configure(width, height);
    },
    [](void* data, xdg_toplevel*) { self(data)->closeRequested(); },
    [](void*, xdg_toplevel*, std::int32_t, std::int32_t) {},
    [](void*, xdg_toplevel*, wl_array*) {},
};

template <typename T>
T* bindAs(wl_registry* registry, std::uint32_t name, const wl_interface& interface,
          std::uint32_t version) {
    return static_cast<T*>(wl_registry_bind(registry, name, &interface, version));
}

} // namespace

WaylandCapture::WaylandCapture(wl_display* display, WaylandInputReader& reader, QObject* parent)
    : QObject(parent), display_(display), reader_(reader) {
    linger_.setSingleShot(true);
    connect(&linger_, &QTimer::timeout, this, [this] { endLinger(); });
}

WaylandCapture::~WaylandCapture() {
    discard();
}

bool WaylandCapture::bind(wl_registry* registry, std::uint32_t name, const char* interface,
                          std::uint32_t version) {
    const auto is = [interface](const wl_interface& i) {
        return std::strcmp(interface, i.name) == 0;
    };
    if (is(wl_compositor_interface)) {
        compositor_.reset(bindAs<wl_compositor>(registry, name, wl_compositor_interface, 1));
    } else if (is(wl_shm_interface)) {
        shm_.reset(bindAs<wl_shm>(registry, name, wl_shm_interface, 1));
    } else if (is(xdg_wm_base_interface)) {
        wmBase_.reset(bindAs<xdg_wm_base>(registry, name, xdg_wm_base_interface, 1));
        xdg_wm_base_add_listener(wmBase_.get(), &wmBaseListener, this);
    } else if (is(zwp_pointer_constraints_v1_interface)) {
        constraints_.reset(bindAs<zwp_pointer_constraints_v1>(
            registry, name, zwp_pointer_constraints_v1_interface, 1));
    } else if (is(zwp_relative_pointer_manager_v1_interface)) {
        relativeManager_.reset(bindAs<zwp_relative_pointer_manager_v1>(
            registry, name, zwp_relative_pointer_manager_v1_interface, 1));
    } else if (is(zwp_keyboard_shortcuts_inhibit_manager_v1_interface)) {
        inhibitManager_.reset(bindAs<zwp_keyboard_shortcuts_inhibit_manager_v1>(
            registry, name, zwp_keyboard_shortcuts_inhibit_manager_v1_interface, 1));
    } else {
        return false;
    }
    static_cast<void>(version);
    return true;
}

void WaylandCapture::setSeat(wl_seat* seat) {
    seat_ = seat;
    wl_seat_add_listener(seat_, &seatListener, this);
}

void WaylandCapture::seatCapabilities(std::uint32_t capabilities) {
    if ((capabilities & WL_SEAT_CAPABILITY_POINTER) && !pointer_) {
        pointer_.reset(wl_seat_get_pointer(seat_));
        wl_pointer_add_listener(pointer_.get(), &pointerListener, this);
    } else if (!(capabilities & WL_SEAT_CAPABILITY_POINTER) && pointer_) {
        relativePointer_.reset();
        pointer_.reset();
    }
    if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !keyboard_) {
        keyboard_.reset(wl_seat_get_keyboard(seat_));
        wl_keyboard_add_listener(keyboard_.get(), &keyboardListener, this);
    } else if (!(capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && keyboard_) {
        keyboard_.reset();
    }
}

bool WaylandCapture::available() const {
    return compositor_ && shm_ && wmBase_ && constraints_ && relativeManager_ && seat_;
}

bool WaylandCapture::show(Take take, int fallbackWidth, int fallbackHeight, int timeoutMs) {
    // Driving again before the linger ended, or taking other input: a window of its own.
    if (lingering_ || (shown() && take != take_))
        discard();
    if (shown())
        return focused_;
    if (!available() || !keyboard_ || (take == Take::everything && !pointer_))
        return false;
    take_ = take;
    fallbackWidth_ = std::max(fallbackWidth, 1);
    fallbackHeight_ = std::max(fallbackHeight, 1);
    configuredWidth_ = configuredHeight_ = 0;
    lossReported_ = false;
    if (take_ == Take::everything && !relativePointer_) {
        relativePointer_.reset(zwp_relative_pointer_manager_v1_get_relative_pointer(
            relativeManager_.get(), pointer_.get()));
        zwp_relative_pointer_v1_add_listener(relativePointer_.get(), &relativeListener, this);
    }
    surface_.reset(wl_compositor_create_surface(compositor_.get()));
    xdgSurface_.reset(xdg_wm_base_get_xdg_surface(wmBase_.get(), surface_.get()));
    xdg_surface_add_listener(xdgSurface_.get(), &xdgSurfaceListener, this);
    toplevel_.reset(xdg_surface_get_toplevel(xdgSurface_.get()));
    xdg_toplevel_add_listener(toplevel_.get(), &toplevelListener, this);
    xdg_toplevel_set_title(toplevel_.get(), "Twinhollow");
    xdg_toplevel_set_app_id(toplevel_.get(), "org.twinhollow.Twinhollow");
    // The compositor's choice of output: the one the user works on.
    xdg_toplevel_set_fullscreen(toplevel_.get(), nullptr);
    if (take_ == Take::everything) {
        // Persistent: a lock the compositor lifts (a dialog over the window) comes back with
        // the focus, where a one-shot lock would stay gone.
        lock_.reset(zwp_pointer_constraints_v1_lock_pointer(
            constraints_.get(), surface_.get(), pointer_.get(), nullptr,
            ZWP_POINTER_CONSTRAINTS_V1_LIFETIME_PERSISTENT));
        zwp_locked_pointer_v1_add_listener(lock_.get(), &lockListener, this);
    }
    // While recording too: a combination the compositor binds (sway's Super keys) must reach
    // the window rather than act.
    if (inhibitManager_) {
        inhibitor_.reset(zwp_keyboard_shortcuts_inhibit_manager_v1_inhibit_shortcuts(
            inhibitManager_.get(), surface_.get(), seat_));
    }
    wl_surface_commit(surface_.get());
    const QDeadlineTimer deadline(timeoutMs);
    while (!focused_ && !deadline.hasExpired()) {
        if (!dispatchFor(static_cast<int>(deadline.remainingTime())))
            break;
    }
    if (!focused_) {
        discard();
        return false;
    }
    if (take_ == Take::keys)
        return focused_;
    if (!pointerFocused_ && nudgePointer) {
        nudgePointer();
        while (!pointerFocused_ && focused_ && !deadline.hasExpired()) {
            if (!dispatchFor(static_cast<int>(deadline.remainingTime())))
                break;
        }
    }
    if (focused_ && !locked_) {
        qCWarning(lcInput) << "the compositor did not lock the pointer; on sway 1.7 the "
                              "configuration needs: seat * pointer_constraint enable";
    }
    return focused_;
}

void WaylandCapture::hide() {
    if (!surface_ || lingering_)
        return;
    if (lingerMs_ > 0 && focused_ && take_ == Take::everything) {
        lingering_ = true;
        inhibitor_.reset();
        lock_.reset();
        locked_ = false;
        reader_.leave();
        wl_display_flush(display_);
        linger_.start(lingerMs_);
        return;
    }
    discard();
}

void WaylandCapture::endLinger() {
    if (lingering_)
        discard();
}

void WaylandCapture::discard() {
    linger_.stop();
    lingering_ = false;
    if (!surface_)
        return;
    const bool wasFocused = focused_;
    inhibitor_.reset();
    lock_.reset();
    toplevel_.reset();
    xdgSurface_.reset();
    surface_.reset();
    buffer_.reset();
    bufferWidth_ = bufferHeight_ = 0;
    focused_ = false;
    pointerFocused_ = false;
    locked_ = false;
    lossReported_ = false;
    reader_.leave();
    wl_display_flush(display_);
    if (wasFocused && onFocusChanged)
        onFocusChanged(false);
}

void WaylandCapture::surfaceConfigure(std::uint32_t serial) {
    if (!xdgSurface_)
        return;
    xdg_surface_ack_configure(xdgSurface_.get(), serial);
    const int width = configuredWidth_ > 0 ? configuredWidth_ : fallbackWidth_;
    const int height = configuredHeight_ > 0 ? configuredHeight_ : fallbackHeight_;
    if ((width != bufferWidth_ || height != bufferHeight_) && !attachBuffer(width, height))
        return;
    wl_surface_commit(surface_.get());
}

bool WaylandCapture::attachBuffer(int width, int height) {
    const int stride = width * 4;
    const off_t size = off_t{stride} * height;
    const int fd = memfd_create("twinhollow-capture", MFD_CLOEXEC);
    // A new file reads as zeros: in ARGB every pixel fully transparent, with nothing written.
    if (fd < 0 || ftruncate(fd, size) != 0) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    const wayland::ShmPool pool(
        wl_shm_create_pool(shm_.get(), fd, static_cast<std::int32_t>(size)));
    ::close(fd);
    buffer_.reset(
        wl_shm_pool_create_buffer(pool.get(), 0, width, height, stride, WL_SHM_FORMAT_ARGB8888));
    wl_surface_attach(surface_.get(), buffer_.get(), 0, 0);
    wl_surface_damage(surface_.get(), 0, 0, width, height);
    bufferWidth_ = width;
    bufferHeight_ = height;
    return true;
}

void WaylandCapture::pointerEnter(std::uint32_t serial, wl_surface* surface) {
    lastSerial_ = serial;
    if (!ownsSurface(surface))
        return;
    pointerFocused_ = true;
    if (take_ == Take::keys)
        return;
    // No cursor over the window: the pointer is on the other machine.
    wl_pointer_set_cursor(pointer_.get(), serial, nullptr, 0, 0);
}

void WaylandCapture::pointerLeave(wl_surface* surface) {
    if (!ownsSurface(surface))
        return;
    pointerFocused_ = false;
    if (take_ == Take::keys)
        return;
    reader_.frame();
    // Unlocked, the pointer went on to another output: what it does there must not act on
    // another program while the keys still go to the other machine.
    reportLoss();
}

void WaylandCapture::button(std::uint32_t serial, std::uint32_t time, std::uint32_t button,
                            bool pressed) {
    inputSerial(serial);
    if (take_ == Take::keys) {
        // The window covers the panel and its Cancel button: a click anywhere means the user
        // is done with recording.
        if (pressed)
            reportLoss();
        return;
    }
    reader_.button(button, pressed, time);
}

void WaylandCapture::keyboardEnter(std::uint32_t serial, wl_surface* surface, wl_array* keys) {
    if (!ownsSurface(surface))
        return;
    lastSerial_ = serial;
    std::vector<std::uint32_t> down;
    const auto* key = static_cast<const std::uint32_t*>(keys->data);
    for (std::size_t i = 0; i < keys->size / sizeof(std::uint32_t); ++i)
        down.push_back(key[i]);
    reader_.enter(down);
    focused_ = true;
    if (onFocusChanged)
        onFocusChanged(true);
}

void WaylandCapture::keyboardLeave(wl_surface* surface) {
    if (!ownsSurface(surface) || !focused_)
        return;
    focused_ = false;
    reader_.leave();
    if (onFocusChanged)
        onFocusChanged(false);
    reportLoss();
}

void WaylandCapture::closeRequested() {
    reportLoss();
}

void WaylandCapture::reportLoss() {
    // Control is back already: the linger's end takes the window down.
    if (!shown() || lossReported_ || lingering_)
        return;
    lossReported_ = true;
    // Queued: the owner takes the window down, which must not happen inside its own event.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (lossReported_ && shown() && onFocusLost)
                onFocusLost();
        },
        Qt::QueuedConnection);
}

bool WaylandCapture::dispatchFor(int timeoutMs) {
    wl_display* d = display_;
    while (wl_display_prepare_read(d) != 0) {
        if (wl_display_dispatch_pending(d) < 0)
            return false;
    }
    if (wl_display_flush(d) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(d);
        return false;
    }
    pollfd fd = {wl_display_get_fd(d), POLLIN, 0};
    if (::poll(&fd, 1, std::max(timeoutMs, 0)) > 0) {
        if (wl_display_read_events(d) < 0)
            return false;
    } else {
        wl_display_cancel_read(d);
    }
    return wl_display_dispatch_pending(d) >= 0;
}

} // namespace tw
