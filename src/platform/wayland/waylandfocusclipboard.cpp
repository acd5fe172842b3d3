#include "waylandfocusclipboard.h"

#include "waylandcapture.h"

#include "core/logging.h"

#include <poll.h>

#include <algorithm>
#include <cstring>

namespace tw {

namespace {

// Version 3 adds the drag actions, which a clipboard ignores; 2 adds release.
constexpr std::uint32_t managerVersionWanted = 3;

WaylandFocusClipboard* self(void* data) {
    return static_cast<WaylandFocusClipboard*>(data);
}

constexpr wl_data_offer_listener offerListener = {
    WaylandFocusClipboard::Offer::onType,
    [](void*, wl_data_offer*, std::uint32_t) {},
    [](void*, wl_data_offer*, std::uint32_t) {},
};

constexpr wl_data_device_listener deviceListener = {
    [](void* data, wl_data_device*, wl_data_offer* offer) { self(data)->introduced(offer); },
    [](void* data, wl_data_device*, std::uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t,
       wl_data_offer* offer) { self(data)->dragEntered(offer); },
    [](void* data, wl_data_device*) { self(data)->dragLeft(); },
    [](void*, wl_data_device*, std::uint32_t, wl_fixed_t, wl_fixed_t) {},
    [](void* data, wl_data_device*) { self(data)->dragLeft(); },
    [](void* data, wl_data_device*, wl_data_offer* offer) { self(data)->selected(offer); },
};

WaylandFocusClipboard::Source& source(void* data) {
    return *static_cast<WaylandFocusClipboard::Source*>(data);
}

constexpr wl_data_source_listener sourceListener = {
    [](void*, wl_data_source*, const char*) {},
    [](void* data, wl_data_source*, const char* type, std::int32_t fd) {
        source(data).requested(QString::fromUtf8(type), fd);
    },
    [](void* data, wl_data_source*) { source(data).owner->cancelled(source(data)); },
    [](void*, wl_data_source*) {},
    [](void*, wl_data_source*) {},
    [](void*, wl_data_source*, std::uint32_t) {},
};

constexpr wl_registry_listener registryListener = {
    [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
       std::uint32_t version) {
        WaylandFocusClipboard::onGlobal(data, registry, name, interface, version);
    },
    [](void*, wl_registry*, std::uint32_t) {},
};

} // namespace

std::unique_ptr<WaylandFocusClipboard>
WaylandFocusClipboard::open(wl_display* display, wl_seat* seat, WaylandCapture& capture) {
    if (!display || !seat)
        return nullptr;
    std::unique_ptr<WaylandFocusClipboard> clipboard(new WaylandFocusClipboard(display, capture));
    if (!clipboard->setUp(seat))
        return nullptr;
    return clipboard;
}

WaylandFocusClipboard::WaylandFocusClipboard(wl_display* display, WaylandCapture& capture)
    : display_(display), capture_(capture) {}

WaylandFocusClipboard::~WaylandFocusClipboard() {
    capture_.onFocusChanged = nullptr;
    capture_.setLinger(0);
}

bool WaylandFocusClipboard::setUp(wl_seat* seat) {
    registry_.reset(wl_display_get_registry(display_));
    wl_registry_add_listener(registry_.get(), &registryListener, this);
    if (wl_display_roundtrip(display_) < 0 || !manager_)
        return false;
    device_.reset(wl_data_device_manager_get_data_device(manager_.get(), seat));
    wl_data_device_add_listener(device_.get(), &deviceListener, this);
    wl_display_flush(display_);
    capture_.setLinger(lingerMs);
    capture_.onFocusChanged = [this](bool focused) {
        // The compositor offers the selection anew with the next focus; until then what it
        // offered may be gone without a word.
        if (!focused)
            current_.reset();
    };
    return true;
}

void WaylandFocusClipboard::onGlobal(void* data, wl_registry* registry, std::uint32_t name,
                                     const char* interface, std::uint32_t version) {
    auto* clipboard = self(data);
    if (std::strcmp(interface, wl_data_device_manager_interface.name) != 0 || clipboard->manager_)
        return;
    clipboard->manager_.reset(static_cast<wl_data_device_manager*>(
        wl_registry_bind(registry, name, &wl_data_device_manager_interface,
                         std::min(version, managerVersionWanted))));
}

bool WaylandFocusClipboard::available() const {
    return static_cast<bool>(device_);
}

void WaylandFocusClipboard::readEvents() {
    // The capture's connection: the event services read it too, on this same thread.
    if (wl_display_get_error(display_) != 0)
        return;
    while (wl_display_prepare_read(display_) != 0)
        wl_display_dispatch_pending(display_);
    wl_display_flush(display_);
    pollfd fd = {wl_display_get_fd(display_), POLLIN, 0};
    if (::poll(&fd, 1, 0) > 0)
        wl_display_read_events(display_);
    else
        wl_display_cancel_read(display_);
    wl_display_dispatch_pending(display_);
}

void WaylandFocusClipboard::introduced(wl_data_offer* offer) {
    wl_data_offer_add_listener(offer, &offerListener, introduced_.introduce(offer));
}

void WaylandFocusClipboard::selected(wl_data_offer* offer) {
    current_ = introduced_.take(offer);
}

void WaylandFocusClipboard::dragEntered(wl_data_offer* offer) {
    // Something dragged over the capture window: not ours to take.
    drag_ = introduced_.take(offer);
}

void WaylandFocusClipboard::dragLeft() {
    drag_.reset();
}

QStringList WaylandFocusClipboard::types(Selection selection) {
    switch (selection) {
    case Selection::clipboard:
        break;
    case Selection::primary:
        return {};
    }
    // The selection comes with the focus, in the events the focus came with or right after.
    if (capture_.focused() && wl_display_get_error(display_) == 0)
        wl_display_roundtrip(display_);
    readEvents();
    if (source_)
        return source_->types();
    return current_ ? current_->types : QStringList();
}

QByteArray WaylandFocusClipboard::data(Selection selection, const QString& type) {
    if (selection == Selection::primary)
        return {};
    // Our own selection is answered from memory: asking the compositor would have it ask us,
    // and we would be blocked reading.
    if (source_)
        return source_->held(type);
    if (!current_ || wl_display_get_error(display_) != 0)
        return {};
    return readOffer(current_->types, type, [this](const char* mime, int fd) {
        wl_data_offer_receive(current_->proxy.get(), mime, fd);
        wl_display_flush(display_);
    });
}

bool WaylandFocusClipboard::canSet(const char* what) const {
    if (capture_.focused() && capture_.surface())
        return true;
    qCWarning(lcClipboard).noquote()
        << "the other computer's" << what
        << "is not set here: on this desktop only a focused window of this program can set "
           "it, and none has the focus (control came back before it arrived)";
    return false;
}

void WaylandFocusClipboard::set(Selection selection, const Content& content) {
    if (selection == Selection::primary || !available() || !canSet("clipboard"))
        return;
    take(std::make_unique<Source>(this, content));
}

bool WaylandFocusClipboard::promise(Selection selection, const QStringList& types,
                                    std::function<void()> fetch) {
    // Without the focus the bytes are fetched at once and set() says that they cannot land.
    if (selection == Selection::primary || !available() || !capture_.focused())
        return false;
    take(std::make_unique<Source>(this, types, std::move(fetch)));
    return true;
}

void WaylandFocusClipboard::take(std::unique_ptr<Source> source) {
    source->owner = this;
    source->proxy.reset(wl_data_device_manager_create_data_source(manager_.get()));
    wl_data_source_add_listener(source->proxy.get(), &sourceListener, source.get());
    for (const QString& type : source->types())
        wl_data_source_offer(source->proxy.get(), type.toUtf8().constData());
    wl_data_device_set_selection(device_.get(), source->proxy.get(), capture_.lastSerial());
    source_ = std::move(source);
    wl_display_flush(display_);
    // The compositor handles the request before the window goes, and the selection stays
    // with this program's source after it.
    capture_.endLinger();
}

void WaylandFocusClipboard::supply(Selection selection, const std::optional<Content>& content) {
    if (selection == Selection::clipboard && source_)
        source_->supply(content);
}

bool WaylandFocusClipboard::promised(Selection selection) const {
    return selection == Selection::clipboard && source_ && source_->promised();
}

void WaylandFocusClipboard::cancelled(Source& source) {
    // Another program took the selection, or the compositor refused ours.
    source.dropWaiting();
    if (source_.get() == &source)
        source_.reset();
}

} // namespace tw
