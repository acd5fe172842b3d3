#pragma once

#include "app/clipboard.h"

#include <QObject>

#include "selectionoffers.h"
#include "selectionsource.h"
#include "waylandhandles.h"

#include <functional>
#include <memory>

namespace tw {

class WaylandCapture;

// The clipboard of a compositor without data-control (GNOME's mutter, KDE's KWin), through the
// core protocol's data device, which serves only a client whose surface has the keyboard
// focus: the capture window, while this machine drives the other.
//
// So the clipboard moves with control, within that window's focus:
// - Driving starts: the window takes the focus, the compositor offers it the selection, and
//   that is what the other machine is offered.
// - Control comes back: the window lingers, focused, until the other machine's clipboard is
//   set through it, at most lingerMs; then it goes.
// - The other machine's clipboard that comes later, or while another window has the focus,
//   is not set: no surface of this program has the focus to set it with. The log says so.
// - No primary selection: the core protocol has none.
class WaylandFocusClipboard final : public QObject, public Clipboard {
  public:
    // The window stays this long after control came back. Keys typed meanwhile reach
    // nobody: long enough for the other machine's offer on a local network, no longer.
    static constexpr int lingerMs = 250;

    // On the connection of the capture window; none when the compositor has no data device.
    static std::unique_ptr<WaylandFocusClipboard> open(wl_display* display, wl_seat* seat,
                                                       WaylandCapture& capture);
    ~WaylandFocusClipboard() override;

    bool available() const override;
    QStringList types(Selection selection) override;
    QByteArray data(Selection selection, const QString& type) override;
    void set(Selection selection, const Content& content) override;
    bool promise(Selection selection, const QStringList& types,
                 std::function<void()> fetch) override;
    void supply(Selection selection, const std::optional<Content>& content) override;
    bool promised(Selection selection) const override;

    using Offers = SelectionOffers<wl_data_offer>;
    using Offer = Offers::Offer;
    struct Source final : SelectionSource {
        using SelectionSource::SelectionSource;
        WaylandFocusClipboard* owner = nullptr;
        wayland::SeatDataSource proxy;
    };

    // Listener entry points.
    static void onGlobal(void* data, wl_registry* registry, std::uint32_t name,
                         const char* interface, std::uint32_t version);
    void introduced(wl_data_offer* offer);
    void selected(wl_data_offer* offer);
    void dragEntered(wl_data_offer* offer);
    void dragLeft();
    void cancelled(Source& source);

  private:
    WaylandFocusClipboard(wl_display* display, WaylandCapture& capture);
    bool setUp(wl_seat* seat);
    void readEvents();
    // Whether a surface of ours has the focus now; says why not in the log otherwise.
    bool canSet(const char* what) const;
    void take(std::unique_ptr<Source> source);

    wl_display* display_;
    WaylandCapture& capture_;
    wayland::Registry registry_;
    wayland::SeatDataManager manager_;
    wayland::SeatDataDevice device_;
    // Offers announced and not yet made the selection or a drag's.
    Offers introduced_;
    std::unique_ptr<Offer> current_;
    std::unique_ptr<Offer> drag_;
    std::unique_ptr<Source> source_;
};

} // namespace tw
