// A Wayland client for the tests: one fullscreen window on every output, and one line on
// standard output for every pointer and keyboard event it receives. Positions are global
// (the output's logical position plus the position in the window).
//
// Where the compositor offers them (wlroots), it also stands in for the physical devices: a
// virtual keyboard and pointer of its own, driven by lines on standard input, each answered
// with "sent" once the compositor has handled it:
//   key EVDEV 1|0          press or release a key
//   button EVDEV 1|0       press or release a button
//   rel DX DY              move the pointer by a delta
//   abs X Y                move the pointer to a place in the layout of every output
//   wheel AXIS CLICKS      wheel clicks on axis 0 (vertical) or 1 (horizontal)
//   smooth AXIS VALUE      finger scrolling by a value in surface units
//   window                 open one more window, titled "twinhollow other"
#include <virtual-keyboard-unstable-v1-client-protocol.h>
#include <wayland-client.h>
#include <wlr-virtual-pointer-unstable-v1-client-protocol.h>
#include <xdg-output-unstable-v1-client-protocol.h>
#include <xdg-shell-client-protocol.h>
#include <xkbcommon/xkbcommon.h>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <sstream>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Connects to the compositor, puts a fullscreen window on the outputs it finds, and prints the
// input events it is sent as lines of text. Setup in main runs in stages: bind the globals, learn
// the output positions, create the windows, then dispatch until the connection fails. From there
// the listener tables do the work, sharing one Client that they receive as their data pointer.
// Configure and surface-enter events together decide when "ready" is printed, and the output
// positions turn window coordinates into global ones.
struct Output {
    wl_output* output = nullptr;
    zxdg_output_v1* xdgOutput = nullptr;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Here output is where the window was asked to go, while shownOn is the output the compositor
// reported it on, null until then. Both point into the client's outputs and own nothing.
struct Window {
    wl_surface* surface = nullptr;
    xdg_surface* xdgSurface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    Output* output = nullptr;
    Output* shownOn = nullptr;
    bool shown = false;
};

struct Client {
    wl_display* display = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    wl_seat* seat = nullptr;
    xdg_wm_base* wmBase = nullptr;
    zxdg_output_manager_v1* outputManager = nullptr;
    std::vector<std::unique_ptr<Output>> outputs;
    std::vector<std::unique_ptr<Window>> windows;
    wl_pointer* pointer = nullptr;
    wl_keyboard* keyboard = nullptr;
    Window* pointerWindow = nullptr;
    xkb_context* xkb = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;
    std::set<std::uint32_t> keys;
    std::set<std::uint32_t> buttons;
    bool ready = false;
    zwp_virtual_keyboard_manager_v1* keyboardManager = nullptr;
    zwlr_virtual_pointer_manager_v1* pointerManager = nullptr;
    zwp_virtual_keyboard_v1* virtualKeyboard = nullptr;
    zwlr_virtual_pointer_v1* virtualPointer = nullptr;
    xkb_keymap* virtualKeymap = nullptr;
    xkb_state* virtualState = nullptr;
    std::uint32_t time = 0;
};

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    // Standard output is block-buffered when it is a pipe, so without the flush a waiting test
    // would not see the line in time.
    std::fflush(stdout);
}

// Puts a space before each code, so the result can be appended directly: codes 30 and 42 give " 30
// 42", and an empty set adds nothing.
std::string held(const std::set<std::uint32_t>& codes) {
    std::string text;
    for (std::uint32_t c : codes)
        text += " " + std::to_string(c);
    return text;
}

// Gives null for a surface that belongs to no window, which callers have to check.
Window* windowOf(Client* c, wl_surface* surface) {
    for (auto& w : c->windows) {
        if (w->surface == surface)
            return w.get();
    }
    return nullptr;
}

// Adds the output's logical origin to the position in the window: 10.5, 20 on an output at 1920, 0
// becomes "1930.50 20.00". While the pointer's window or its output is unknown, the offset is
// zero.
std::string global(Client* c, wl_fixed_t sx, wl_fixed_t sy) {
    const Output* o = c->pointerWindow ? c->pointerWindow->shownOn : nullptr;
    const double x = wl_fixed_to_double(sx) + (o ? o->x : 0);
    const double y = wl_fixed_to_double(sy) + (o ? o->y : 0);
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f", x, y);
    return text;
}

// Makes a shared-memory buffer of uniform grey with 4 bytes per pixel: 1920 by 1080 has a stride
// of 7680 and a size of 8294400 bytes. Null means that the memory could not be set up.
wl_buffer* makeBuffer(Client* c, int width, int height) {
    const int stride = width * 4;
    const int size = stride * height;
    const int fd = memfd_create("tw-test-buffer", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) != 0)
        return nullptr;
    void* pixels =
        mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels != MAP_FAILED) {
        std::memset(pixels, 0x80, static_cast<size_t>(size));
        munmap(pixels, static_cast<size_t>(size));
    }
    wl_shm_pool* pool = wl_shm_create_pool(c->shm, fd, size);
    wl_buffer* buffer =
        wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    // The buffer keeps the pool's memory alive, so the pool can go at once. The descriptor can be
    // closed too, as libwayland duplicates it when the request is queued.
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

// Prints the ready line once, when every window has been committed and has entered an output. The
// two events can come in either order, so both handlers call this.
void checkReady(Client* c) {
    if (c->ready)
        return;
    for (auto& w : c->windows) {
        if (!w->shown || !w->shownOn)
            return;
    }
    c->ready = true;
    say("ready " + std::to_string(c->windows.size()));
}

// The entries are positional and must stay in the order of the protocol's events. They reach up to
// version 5 of the interface, the highest the seat is bound at; libwayland aborts on an event
// whose handler is null.
const wl_pointer_listener pointerListener = {
    [](void* data, wl_pointer*, std::uint32_t, wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
        auto* c = static_cast<Client*>(data);
        // Has to be set before the line is built, because global() takes the output offset from
        // this window.
        c->pointerWindow = windowOf(c, surface);
        say("pointer-enter " + global(c, x, y));
    },
    [](void* data, wl_pointer*, std::uint32_t, wl_surface*) {
        static_cast<Client*>(data)->pointerWindow = nullptr;
        say("pointer-leave");
    },
    [](void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
        say("motion " + global(static_cast<Client*>(data), x, y));
    },
    [](void* data, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t button,
       std::uint32_t state) {
        auto* c = static_cast<Client*>(data);
        if (state == WL_POINTER_BUTTON_STATE_PRESSED)
            c->buttons.insert(button);
        else
            c->buttons.erase(button);
        say("button " + std::to_string(button) + " " + std::to_string(state));
    },
    [](void*, wl_pointer*, std::uint32_t, std::uint32_t axis, wl_fixed_t value) {
        char text[64];
        std::snprintf(text, sizeof text, "axis %u %.2f", axis, wl_fixed_to_double(value));
        say(text);
    },
    [](void*, wl_pointer*) { say("frame"); },
    [](void*, wl_pointer*, std::uint32_t source) { say("axis-source " + std::to_string(source)); },
    [](void*, wl_pointer*, std::uint32_t, std::uint32_t axis) {
        say("axis-stop " + std::to_string(axis));
    },
    [](void*, wl_pointer*, std::uint32_t axis, std::int32_t discrete) {
        say("axis-discrete " + std::to_string(axis) + " " + std::to_string(discrete));
    },
    [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
};

// Prints the active modifiers in the fixed order of this list, or just "modifiers" if there are
// none. Effective means held, latched or locked, so caps lock shows after its key is released. The
// state must not be null.
void printModifiers(Client* c) {
    std::string active;
    for (const char* name : {XKB_MOD_NAME_SHIFT, XKB_MOD_NAME_CTRL, XKB_MOD_NAME_ALT,
                             XKB_MOD_NAME_LOGO, XKB_MOD_NAME_CAPS}) {
        // A name that the keymap doesn't know gives -1, so the test is for above zero and not for
        // nonzero.
        if (xkb_state_mod_name_is_active(c->state, name, XKB_STATE_MODS_EFFECTIVE) > 0)
            active += std::string(" ") + name;
    }
    say("modifiers" + active);
}

const wl_keyboard_listener keyboardListener = {
    [](void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
        auto* c = static_cast<Client*>(data);
        if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
            void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (text != MAP_FAILED) {
                xkb_keymap* keymap = xkb_keymap_new_from_string(
                    c->xkb, static_cast<const char*>(text), XKB_KEYMAP_FORMAT_TEXT_V1,
                    XKB_KEYMAP_COMPILE_NO_FLAGS);
                // The compiled keymap doesn't refer to the text, so the mapping can be dropped
                // whether or not compiling worked.
                munmap(text, size);
                // The old keymap and state are replaced only when the new one compiled. On the
                // first keymap both are null, which the unref calls accept.
                if (keymap) {
                    xkb_state_unref(c->state);
                    xkb_keymap_unref(c->keymap);
                    c->keymap = keymap;
                    c->state = xkb_state_new(keymap);
                }
            }
        }
        // The descriptor belongs to the client in every case, including an unknown format or a
        // failed mapping.
        close(fd);
        say("keymap");
    },
    [](void* data, wl_keyboard*, std::uint32_t, wl_surface* surface, wl_array* keys) {
        auto* c = static_cast<Client*>(data);
        // The compositor lists the keys already down at this moment, so the old set is dropped
        // rather than merged. The array size is in bytes, hence the division below.
        c->keys.clear();
        const auto* key = static_cast<const std::uint32_t*>(keys->data);
        for (size_t i = 0; i < keys->size / sizeof(std::uint32_t); ++i)
            c->keys.insert(key[i]);
        const Window* w = windowOf(c, surface);
        const Output* o = w ? w->shownOn : nullptr;
        // The line holds the output's origin and then the held keys, for example "keyboard-enter
        // 1920 0 30". An unknown window or output shows as -1 -1.
        say("keyboard-enter " + std::to_string(o ? o->x : -1) + " " +
            std::to_string(o ? o->y : -1) + held(c->keys));
    },
    [](void*, wl_keyboard*, std::uint32_t, wl_surface*) { say("keyboard-leave"); },
    [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key,
       std::uint32_t state) {
        auto* c = static_cast<Client*>(data);
        if (state == WL_KEYBOARD_KEY_STATE_PRESSED)
            c->keys.insert(key);
        else
            c->keys.erase(key);
        std::string line = "key " + std::to_string(key) + " " + std::to_string(state);
        if (c->state) {
            // Wayland sends evdev codes, and XKB keycodes are 8 higher: key 30 is looked up as 38.
            // On a US layout its press prints "key 30 1 a". Before the first keymap the name is
            // left out.
            const xkb_keysym_t sym = xkb_state_key_get_one_sym(c->state, key + 8);
            char name[64];
            xkb_keysym_get_name(sym, name, sizeof name);
            line += std::string(" ") + name;
        }
        say(line);
    },
    [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed, std::uint32_t latched,
       std::uint32_t locked, std::uint32_t group) {
        auto* c = static_cast<Client*>(data);
        if (!c->state)
            return;
        // The compositor sends the whole modifier state, so the masks are set as given and not
        // derived from key events. The group goes in as the locked layout, with the depressed and
        // latched layouts at 0.
        xkb_state_update_mask(c->state, depressed, latched, locked, 0, 0, group);
        printModifiers(c);
    },
    [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
};

const wl_seat_listener seatListener = {
    [](void* data, wl_seat* seat, std::uint32_t caps) {
        auto* c = static_cast<Client*>(data);
        if ((caps & WL_SEAT_CAPABILITY_POINTER) && !c->pointer) {
            c->pointer = wl_seat_get_pointer(seat);
            wl_pointer_add_listener(c->pointer, &pointerListener, c);
        }
        if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !c->keyboard) {
            c->keyboard = wl_seat_get_keyboard(seat);
            wl_keyboard_add_listener(c->keyboard, &keyboardListener, c);
        }
        // The devices went (the program that made them ended): the next ones are new objects.
        if (!(caps & WL_SEAT_CAPABILITY_POINTER) && c->pointer) {
            wl_pointer_release(c->pointer);
            c->pointer = nullptr;
            c->pointerWindow = nullptr;
        }
        if (!(caps & WL_SEAT_CAPABILITY_KEYBOARD) && c->keyboard) {
            wl_keyboard_release(c->keyboard);
            c->keyboard = nullptr;
        }
    },
    [](void*, wl_seat*, const char*) {},
};

// Records position and size in the compositor's logical coordinates. The name and description
// events come with version 2, which is what main's manager is bound at, so they need handlers
// although their content is ignored.
const zxdg_output_v1_listener xdgOutputListener = {
    [](void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
        auto* o = static_cast<Output*>(data);
        o->x = x;
        o->y = y;
    },
    [](void* data, zxdg_output_v1*, std::int32_t w, std::int32_t h) {
        auto* o = static_cast<Output*>(data);
        o->width = w;
        o->height = h;
    },
    [](void*, zxdg_output_v1*) {},
    [](void*, zxdg_output_v1*, const char*) {},
    [](void*, zxdg_output_v1*, const char*) {},
};

// Answers the compositor's liveness ping; a client that stays silent may be treated as hung.
const xdg_wm_base_listener wmBaseListener = {
    [](void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); },
};

const wl_surface_listener surfaceListener = {
    [](void* data, wl_surface* surface, wl_output* output) {
        auto* c = static_cast<Client*>(data);
        Window* w = windowOf(c, surface);
        for (auto& o : c->outputs) {
            // The event carries the same proxy that the registry handler bound, so comparing
            // pointers finds the output. Leave events are ignored, so the last output entered
            // stays in place.
            if (w && o->output == output)
                w->shownOn = o.get();
        }
        checkReady(c);
    },
    [](void*, wl_surface*, wl_output*) {},
};

// Carries the size from the toplevel's configure event to the surface's configure event that
// follows it; the same object is the data pointer of both listeners.
struct ConfigureContext {
    Client* client;
    Window* window;
    int width = 0;
    int height = 0;
};

const xdg_toplevel_listener toplevelListener = {
    [](void* data, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array*) {
        auto* ctx = static_cast<ConfigureContext*>(data);
        ctx->width = width;
        ctx->height = height;
    },
    [](void*, xdg_toplevel*) {},
    [](void*, xdg_toplevel*, std::int32_t, std::int32_t) {},
    [](void*, xdg_toplevel*, wl_array*) {},
};

// This event closes a configure sequence, so the size stored by the toplevel handler is complete
// by now. The acknowledgement has to go out before the commit that answers it.
const xdg_surface_listener xdgSurfaceListener = {
    [](void* data, xdg_surface* surface, std::uint32_t serial) {
        auto* ctx = static_cast<ConfigureContext*>(data);
        xdg_surface_ack_configure(surface, serial);
        Window* w = ctx->window;
        // A size of 0 leaves the choice to the client, which then takes the logical size of the
        // output it asked for.
        const int width = ctx->width > 0 ? ctx->width : w->output->width;
        const int height = ctx->height > 0 ? ctx->height : w->output->height;
        if (wl_buffer* buffer = makeBuffer(ctx->client, width, height)) {
            wl_surface_attach(w->surface, buffer, 0, 0);
            wl_surface_damage(w->surface, 0, 0, width, height);
        }
        wl_surface_commit(w->surface);
        w->shown = true;
        checkReady(ctx->client);
    },
};

const wl_registry_listener registryListener = {
    [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
       std::uint32_t version) {
        auto* c = static_cast<Client*>(data);
        const std::string i = interface;
        if (i == wl_compositor_interface.name) {
            c->compositor = static_cast<wl_compositor*>(
                wl_registry_bind(registry, name, &wl_compositor_interface, 4));
        } else if (i == wl_shm_interface.name) {
            c->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        } else if (i == wl_seat_interface.name && !c->seat) {
            c->seat = static_cast<wl_seat*>(
                wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u)));
            wl_seat_add_listener(c->seat, &seatListener, c);
        } else if (i == xdg_wm_base_interface.name) {
            c->wmBase = static_cast<xdg_wm_base*>(
                wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
            xdg_wm_base_add_listener(c->wmBase, &wmBaseListener, c);
        } else if (i == zxdg_output_manager_v1_interface.name) {
            c->outputManager = static_cast<zxdg_output_manager_v1*>(
                wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, 2));
        } else if (i == zwp_virtual_keyboard_manager_v1_interface.name) {
            c->keyboardManager = static_cast<zwp_virtual_keyboard_manager_v1*>(
                wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
        } else if (i == zwlr_virtual_pointer_manager_v1_interface.name) {
            c->pointerManager = static_cast<zwlr_virtual_pointer_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
        } else if (i == wl_output_interface.name) {
            auto o = std::make_unique<Output>();
            o->output =
                static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 2));
            c->outputs.push_back(std::move(o));
        }
    },
    [](void*, wl_registry*, std::uint32_t) {},
};

Window* openWindow(Client& c, Output* o, const char* title, bool fullscreen,
                   std::vector<std::unique_ptr<ConfigureContext>>& contexts) {
    auto w = std::make_unique<Window>();
    w->output = o;
    w->surface = wl_compositor_create_surface(c.compositor);
    wl_surface_add_listener(w->surface, &surfaceListener, &c);
    w->xdgSurface = xdg_wm_base_get_xdg_surface(c.wmBase, w->surface);
    auto ctx = std::make_unique<ConfigureContext>(ConfigureContext{&c, w.get()});
    xdg_surface_add_listener(w->xdgSurface, &xdgSurfaceListener, ctx.get());
    w->toplevel = xdg_surface_get_toplevel(w->xdgSurface);
    xdg_toplevel_add_listener(w->toplevel, &toplevelListener, ctx.get());
    xdg_toplevel_set_title(w->toplevel, title);
    if (fullscreen)
        xdg_toplevel_set_fullscreen(w->toplevel, o->output);
    wl_surface_commit(w->surface);
    contexts.push_back(std::move(ctx));
    c.windows.push_back(std::move(w));
    return c.windows.back().get();
}

// The virtual devices, with a keymap of the environment's layout and the modifier state it
// gives, as a keyboard's driver would report them.
void makeDevices(Client& c) {
    if (!c.keyboardManager || !c.pointerManager || !c.seat)
        return;
    const xkb_rule_names names = {};
    c.virtualKeymap = xkb_keymap_new_from_names(c.xkb, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!c.virtualKeymap)
        return;
    c.virtualState = xkb_state_new(c.virtualKeymap);
    char* text = xkb_keymap_get_as_string(c.virtualKeymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    const std::size_t size = std::strlen(text) + 1;
    const int fd = memfd_create("tw-test-keymap", MFD_CLOEXEC);
    if (fd < 0 || write(fd, text, size) != static_cast<ssize_t>(size)) {
        std::free(text);
        return;
    }
    std::free(text);
    c.virtualKeyboard =
        zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(c.keyboardManager, c.seat);
    zwp_virtual_keyboard_v1_keymap(c.virtualKeyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<std::uint32_t>(size));
    close(fd);
    c.virtualPointer =
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer(c.pointerManager, c.seat);
}

void command(Client& c, const std::string& line,
             std::vector<std::unique_ptr<ConfigureContext>>& contexts) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    const std::uint32_t t = c.time += 10;
    zwlr_virtual_pointer_v1* p = c.virtualPointer;
    if (verb == "window") {
        openWindow(c, c.outputs.front().get(), "twinhollow other", false, contexts);
    } else if (!c.virtualKeyboard || !p) {
        say("no virtual devices");
        return;
    } else if (verb == "key") {
        std::uint32_t key = 0;
        int state = 0;
        in >> key >> state;
        zwp_virtual_keyboard_v1_key(c.virtualKeyboard, t, key, state ? 1 : 0);
        xkb_state_update_key(c.virtualState, key + 8, state ? XKB_KEY_DOWN : XKB_KEY_UP);
        zwp_virtual_keyboard_v1_modifiers(
            c.virtualKeyboard, xkb_state_serialize_mods(c.virtualState, XKB_STATE_MODS_DEPRESSED),
            xkb_state_serialize_mods(c.virtualState, XKB_STATE_MODS_LATCHED),
            xkb_state_serialize_mods(c.virtualState, XKB_STATE_MODS_LOCKED),
            xkb_state_serialize_layout(c.virtualState, XKB_STATE_LAYOUT_EFFECTIVE));
    } else if (verb == "button") {
        std::uint32_t button = 0;
        int state = 0;
        in >> button >> state;
        zwlr_virtual_pointer_v1_button(p, t, button, state ? 1 : 0);
        zwlr_virtual_pointer_v1_frame(p);
    } else if (verb == "rel") {
        double dx = 0;
        double dy = 0;
        in >> dx >> dy;
        zwlr_virtual_pointer_v1_motion(p, t, wl_fixed_from_double(dx), wl_fixed_from_double(dy));
        zwlr_virtual_pointer_v1_frame(p);
    } else if (verb == "abs") {
        std::uint32_t x = 0;
        std::uint32_t y = 0;
        in >> x >> y;
        int width = 0;
        int height = 0;
        for (auto& o : c.outputs) {
            width = std::max(width, o->x + o->width);
            height = std::max(height, o->y + o->height);
        }
        zwlr_virtual_pointer_v1_motion_absolute(p, t, x, y, static_cast<std::uint32_t>(width),
                                                static_cast<std::uint32_t>(height));
        zwlr_virtual_pointer_v1_frame(p);
    } else if (verb == "wheel") {
        std::uint32_t axis = 0;
        int clicks = 0;
        in >> axis >> clicks;
        zwlr_virtual_pointer_v1_axis_discrete(p, t, axis, wl_fixed_from_int(15 * clicks), clicks);
        zwlr_virtual_pointer_v1_axis_source(p, WL_POINTER_AXIS_SOURCE_WHEEL);
        zwlr_virtual_pointer_v1_frame(p);
    } else if (verb == "smooth") {
        std::uint32_t axis = 0;
        double value = 0;
        in >> axis >> value;
        zwlr_virtual_pointer_v1_axis(p, t, axis, wl_fixed_from_double(value));
        zwlr_virtual_pointer_v1_axis_source(p, WL_POINTER_AXIS_SOURCE_FINGER);
        zwlr_virtual_pointer_v1_frame(p);
    } else {
        say("unknown command " + verb);
        return;
    }
    wl_display_roundtrip(c.display);
    say("sent " + line);
}

} // namespace

int main() {
    Client c;
    c.display = wl_display_connect(nullptr);
    if (!c.display) {
        std::fputs("no Wayland display\n", stderr);
        return 1;
    }
    c.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    wl_registry* registry = wl_display_get_registry(c.display);
    wl_registry_add_listener(registry, &registryListener, &c);
    wl_display_roundtrip(c.display);
    if (!c.compositor || !c.shm || !c.wmBase || !c.outputManager || c.outputs.empty()) {
        std::fputs("the compositor lacks what the test client needs\n", stderr);
        return 1;
    }
    for (auto& o : c.outputs) {
        o->xdgOutput = zxdg_output_manager_v1_get_xdg_output(c.outputManager, o->output);
        zxdg_output_v1_add_listener(o->xdgOutput, &xdgOutputListener, o.get());
    }
    wl_display_roundtrip(c.display);
    std::vector<std::unique_ptr<ConfigureContext>> contexts;
    for (auto& o : c.outputs)
        openWindow(c, o.get(), "twinhollow test", true, contexts);
    makeDevices(c);
    // Ends when the compositor does or standard input closes (the test went away).
    std::string pending;
    for (;;) {
        while (wl_display_prepare_read(c.display) != 0)
            wl_display_dispatch_pending(c.display);
        wl_display_flush(c.display);
        pollfd fds[2] = {{wl_display_get_fd(c.display), POLLIN, 0}, {0, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            wl_display_cancel_read(c.display);
            return 1;
        }
        if (fds[0].revents & POLLIN) {
            if (wl_display_read_events(c.display) < 0)
                return 0;
        } else {
            wl_display_cancel_read(c.display);
        }
        if (wl_display_dispatch_pending(c.display) < 0)
            return 0;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buffer[512];
            const ssize_t n = read(0, buffer, sizeof buffer);
            if (n <= 0)
                return 0;
            pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                command(c, line, contexts);
            }
        }
    }
}
