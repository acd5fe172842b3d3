#include "waylandfocusclipboard.h"

#include "pipereader.h"
#include "pipewriter.h"
#include "waylandcapture.h"

#include "core/logging.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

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
    [](void* data, wl_data_offer*, const char* type) {
        static_cast<WaylandFocusClipboard::Offer*>(data)->types.append(QString::fromUtf8(type));
    },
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
        source(data).owner->sendRequested(source(data), QString::fromUtf8(type), fd);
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

void closeWaiting(WaylandFocusClipboard::Source& source) {
    for (const auto& [type, fd] : source.waiting)
        ::close(fd);
    source.waiting.clear();
}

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
    if (source_)
        closeWaiting(*source_);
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
    auto held = std::make_unique<Offer>();
    held->proxy.reset(offer);
    wl_data_offer_add_listener(offer, &offerListener, held.get());
    introduced_.insert_or_assign(offer, std::move(held));
}

void WaylandFocusClipboard::selected(wl_data_offer* offer) {
    current_.reset();
    const auto it = introduced_.find(offer);
    if (it == introduced_.end())
        return;
    current_ = std::move(it->second);
    introduced_.erase(it);
}

void WaylandFocusClipboard::dragEntered(wl_data_offer* offer) {
    // Something dragged over the capture window: not ours to take.
    drag_.reset();
    const auto it = introduced_.find(offer);
    if (it == introduced_.end())
        return;
    drag_ = std::move(it->second);
    introduced_.erase(it);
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
        return source_->types;
    return current_ ? current_->types : QStringList();
}

QByteArray WaylandFocusClipboard::data(Selection selection, const QString& type) {
    if (selection == Selection::primary)
        return {};
    // Our own selection is answered from memory: asking the compositor would have it ask us,
    // and we would be blocked reading.
    if (source_) {
        const auto it = source_->content.find(type);
        return source_->supplied && it != source_->content.end() ? it->second : QByteArray();
    }
    if (!current_ || !current_->types.contains(type) || wl_display_get_error(display_) != 0)
        return {};
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {};
    wl_data_offer_receive(current_->proxy.get(), type.toUtf8().constData(), fds[1]);
    ::close(fds[1]);
    wl_display_flush(display_);
    return PipeReader::readAll(fds[0]);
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
    auto held = std::make_unique<Source>();
    held->content = content;
    held->supplied = true;
    QStringList types;
    for (const auto& [type, bytes] : content)
        types.append(type);
    take(std::move(held), types);
}

bool WaylandFocusClipboard::promise(Selection selection, const QStringList& types,
                                    std::function<void()> fetch) {
    // Without the focus the bytes are fetched at once and set() says that they cannot land.
    if (selection == Selection::primary || !available() || !capture_.focused())
        return false;
    auto held = std::make_unique<Source>();
    held->fetch = std::move(fetch);
    take(std::move(held), types);
    return true;
}

void WaylandFocusClipboard::take(std::unique_ptr<Source> source, const QStringList& types) {
    source->owner = this;
    source->types = types;
    source->proxy.reset(wl_data_device_manager_create_data_source(manager_.get()));
    wl_data_source_add_listener(source->proxy.get(), &sourceListener, source.get());
    for (const QString& type : types)
        wl_data_source_offer(source->proxy.get(), type.toUtf8().constData());
    wl_data_device_set_selection(device_.get(), source->proxy.get(), capture_.lastSerial());
    if (source_)
        closeWaiting(*source_);
    source_ = std::move(source);
    wl_display_flush(display_);
    // The compositor handles the request before the window goes, and the selection stays
    // with this program's source after it.
    capture_.endLinger();
}

void WaylandFocusClipboard::supply(Selection selection, const std::optional<Content>& content) {
    if (selection == Selection::primary || !source_ || !source_->fetch || source_->supplied)
        return;
    source_->supplied = true;
    source_->fetching = false;
    if (content)
        source_->content = *content;
    const auto waiting = std::exchange(source_->waiting, {});
    for (const auto& [type, fd] : waiting)
        serve(fd, *source_, type);
}

bool WaylandFocusClipboard::promised(Selection selection) const {
    return selection == Selection::clipboard && source_ && source_->fetch;
}

void WaylandFocusClipboard::sendRequested(Source& source, const QString& type, int fd) {
    if (source.supplied) {
        serve(fd, source, type);
        return;
    }
    source.waiting.emplace_back(type, fd);
    if (source.fetching)
        return;
    source.fetching = true;
    // A copy, called last: what it sets off may replace this source.
    const std::function<void()> fetch = source.fetch;
    fetch();
}

void WaylandFocusClipboard::serve(int fd, const Source& source, const QString& type) {
    const auto it = source.content.find(type);
    if (it == source.content.end()) {
        ::close(fd);
        return;
    }
    PipeWriter::start(fd, it->second, this);
}

void WaylandFocusClipboard::cancelled(Source& source) {
    // Another program took the selection, or the compositor refused ours.
    closeWaiting(source);
    if (source_.get() == &source)
        source_.reset();
}

} // namespace tw
