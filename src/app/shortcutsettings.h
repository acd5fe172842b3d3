#pragma once

#include "input/eventservices.h"
#include "input/hotkey.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <vector>

class QSettings;

namespace tw {

class InputCapture;
class Notice;

// The three stored shortcuts: loads them into the capture, records a new one on request and
// tells the user when one is taken, by another role or by another program.
class ShortcutSettings : public QObject {
    Q_OBJECT

  public:
    // Loads the stored table into the capture.
    ShortcutSettings(QSettings& settings, EventServices& events, InputCapture& capture,
                     Notice& notice, QObject* parent = nullptr);
    ~ShortcutSettings() override;

    ShortcutSettings(const ShortcutSettings&) = delete;
    ShortcutSettings& operator=(const ShortcutSettings&) = delete;

    static QString settingsKey(HotkeyKind kind);

    const HotkeyTable& hotkeys() const { return hotkeys_; }
    const std::optional<HotkeyKind>& recording() const { return recording_; }
    // Keyed by role raw value; each entry {"keyCode": int, "modifiers": double, "display": text}.
    QVariantMap hotkeyMap() const;

    // Writes the table; the capture's table is always updated, even for an equal one.
    void setHotkeys(const HotkeyTable& hotkeys);
    // Needs the tap: without one nothing is recorded.
    void startRecording(HotkeyKind kind);
    void cancelRecording();
    // Shows the first combination newly refused by the platform, or the one just recorded
    // when it is refused.
    void updateRefused(const std::optional<Hotkey>& justRecorded = std::nullopt);

  Q_SIGNALS:
    void recordingChanged();
    void hotkeysChanged();

  private:
    void finishRecording(HotkeyKind kind, const std::optional<Hotkey>& hotkey);
    void setRecording(const std::optional<HotkeyKind>& kind);
    QString display(const Hotkey& hotkey) const;

    QSettings& settings_;
    EventServices& events_;
    InputCapture& capture_;
    Notice& notice_;
    std::optional<HotkeyKind> recording_;
    HotkeyTable hotkeys_;
    // Shortcuts whose grab another program holds, as last reported; the notice is shown
    // once per newly refused combination.
    std::vector<Hotkey> refused_;
};

} // namespace tw
