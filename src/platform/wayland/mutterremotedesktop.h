#pragma once

#include "platform/evdev/evdevdevice.h"

#include "waylandkeymap.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class OrgGnomeMutterRemoteDesktopSessionInterface;
class QDBusServiceWatcher;

namespace tw {

// Input posted through GNOME's compositor: a session of mutter's org.gnome.Mutter.RemoteDesktop
// on the session bus. Keys go as evdev codes, which mutter types with the user's own layout.
// Absolute motion needs a screen-cast stream to measure against, so the session is linked to
// a screen cast with one stream per monitor; no frame is ever read from them.
class MutterRemoteDesktop final : public QObject, public EvdevDevice {
    Q_OBJECT
  public:
    static constexpr const char* service = "org.gnome.Mutter.RemoteDesktop";

    // True when mutter's remote-desktop service is on the bus.
    static bool offered(const QDBusConnection& bus);

    MutterRemoteDesktop(QDBusConnection bus, const WaylandKeymap& keymap);
    ~MutterRemoteDesktop() override;

    // Starts a session with a stream of each monitor named (by connector; the primary one
    // when none is named), ending any earlier one. False when mutter refuses.
    bool start(const QStringList& connectors);
    void stop();

    bool ready() const override { return session_ != nullptr; }
    void key(std::uint32_t evdev, bool down) override;
    void button(std::uint32_t evdev, bool down) override;
    void moveTo(Point location, const std::vector<Rect>& displays) override;
    void scroll(const Scroll& scroll) override;
    void nudgePointer() override;
    std::optional<bool> capsLocked() const override;
    std::optional<std::uint32_t> keyOfKeysym(std::uint32_t keysym) const override {
        return keymap_.keyOfKeysym(keysym);
    }
    void flush() override {}

  Q_SIGNALS:
    // Mutter ended the session, or left the bus; whatever it held is released.
    void closed();

  private:
    struct Stream {
        QString path;
        Rect bounds;
    };
    bool startSession(const QStringList& connectors, QString* error);
    void endSession();
    void onClosed();

    QDBusConnection bus_;
    const WaylandKeymap& keymap_;
    std::unique_ptr<OrgGnomeMutterRemoteDesktopSessionInterface> session_;
    std::vector<Stream> streams_;
    std::optional<Point> posted_;
    bool capsLocked_ = false;
    QDBusServiceWatcher* watcher_ = nullptr;
};

} // namespace tw
