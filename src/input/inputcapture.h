#pragma once

#include "eventservices.h"
#include "hotkey.h"
#include "inputevent.h"

#include "core/message.h"

#include <QObject>

#include <functional>
#include <optional>
#include <vector>

namespace tw {

// Watches all input through the platform's tap: reports the shortcuts, records a new one on
// request and, in remote mode, swallows every event and hands it on as a message while the
// pointer is held in place.
class InputCapture : public QObject {
  public:
    using RecordCallback = std::function<void(std::optional<Hotkey>)>;

    explicit InputCapture(EventServices& services, QObject* parent = nullptr);

    // Creates the tap if there is none; true when one exists afterwards.
    bool start();
    bool hasTap() const { return services_.hasTap(); }

    const HotkeyTable& hotkeys() const { return hotkeys_; }
    void setHotkeys(const HotkeyTable& hotkeys);
    bool isRemote() const { return remote_; }
    void setRemote(bool remote);
    Point parkedLocation() const { return parkedLocation_; }
    void setParkedLocation(Point location) { parkedLocation_ = location; }
    std::optional<std::uint16_t> swallowKeyUp() const { return swallowKeyUp_; }

    // Called, after the tap callback has returned, when a shortcut is pressed.
    std::function<void(HotkeyKind)> onHotkey;
    // Called from inside the tap callback with each event captured in remote mode.
    std::function<void(const Message&)> onMessage;

    // Recording is on exactly while a record callback is set; it is called once, after the tap
    // callback has returned, with the new shortcut or with none when the user cancels.
    void setOnRecord(RecordCallback callback);
    void clearOnRecord();
    bool isRecording() const { return static_cast<bool>(onRecord_); }

    // Roles whose shortcut the platform refused because another program holds it.
    std::vector<HotkeyKind> refusedHotkeys() const;
    void retryRefusedHotkeys() { services_.retryTapShortcuts(); }
    std::function<void()> onRefusedHotkeysChanged;

    // The tap's decision for one event.
    EventServices::TapDecision handleEvent(const InputEvent& event);

  private:
    void forward(const InputEvent& event);
    void holdPointer(const InputEvent& event);
    void endRecording(std::optional<Hotkey> result);

    EventServices& services_;
    HotkeyTable hotkeys_;
    bool remote_ = false;
    Point parkedLocation_;
    std::optional<std::uint16_t> swallowKeyUp_;
    RecordCallback onRecord_;
};

} // namespace tw
