#include "shortcutsettings.h"

#include "appstate.h"
#include "notice.h"

#include "input/inputcapture.h"

#include <QPointer>
#include <QSettings>

#include <algorithm>

namespace tw {

ShortcutSettings::ShortcutSettings(QSettings& settings, EventServices& events,
                                   InputCapture& capture, Notice& notice, QObject* parent)
    : QObject(parent), settings_(settings), events_(events), capture_(capture), notice_(notice) {
    for (const HotkeyKind kind : HotkeyKinds::allCases) {
        const QVariant value = settings_.value(settingsKey(kind));
        std::optional<Hotkey> hotkey;
        if (value.typeId() == QMetaType::QByteArray)
            hotkey = Hotkey::fromJson(value.toByteArray());
        else if (value.typeId() == QMetaType::QString)
            hotkey = Hotkey::fromJson(value.toString().toUtf8());
        hotkeys_[kind] = hotkey.value_or(Hotkey::defaultFor(kind));
    }
    capture_.setHotkeys(hotkeys_);
    capture_.onRefusedHotkeysChanged = [this] { updateRefused(); };
}

ShortcutSettings::~ShortcutSettings() {
    capture_.onRefusedHotkeysChanged = {};
    capture_.clearOnRecord();
}

QString ShortcutSettings::settingsKey(HotkeyKind kind) {
    switch (kind) {
    case HotkeyKind::otherMac:
        return QStringLiteral("switchHotkey");
    case HotkeyKind::thisMac:
        return QStringLiteral("thisMacHotkey");
    case HotkeyKind::separate:
        return QStringLiteral("separateHotkey");
    }
    return {};
}

QString ShortcutSettings::display(const Hotkey& hotkey) const {
    return hotkey.display([this](std::uint16_t code) { return events_.keyLayoutName(code); });
}

QVariantMap ShortcutSettings::hotkeyMap() const {
    QVariantMap map;
    for (const auto& [kind, hotkey] : hotkeys_) {
        map.insert(HotkeyKinds::rawValue(kind),
                   QVariantMap{{QStringLiteral("keyCode"), static_cast<int>(hotkey.keyCode)},
                               {QStringLiteral("modifiers"), static_cast<double>(hotkey.modifiers)},
                               {QStringLiteral("display"), display(hotkey)}});
    }
    return map;
}

void ShortcutSettings::setHotkeys(const HotkeyTable& hotkeys) {
    capture_.setHotkeys(hotkeys);
    if (hotkeys_ == hotkeys)
        return;
    hotkeys_ = hotkeys;
    Q_EMIT hotkeysChanged();
}

void ShortcutSettings::setRecording(const std::optional<HotkeyKind>& kind) {
    if (recording_ == kind)
        return;
    recording_ = kind;
    Q_EMIT recordingChanged();
}

void ShortcutSettings::startRecording(HotkeyKind kind) {
    if (!capture_.hasTap())
        return;
    setRecording(kind);
    // The capture reports after its tap callback has returned, which may be after this part.
    QPointer<ShortcutSettings> self(this);
    capture_.setOnRecord([self, kind](std::optional<Hotkey> hotkey) {
        if (self)
            self->finishRecording(kind, hotkey);
    });
}

void ShortcutSettings::cancelRecording() {
    capture_.clearOnRecord();
    setRecording(std::nullopt);
}

void ShortcutSettings::finishRecording(HotkeyKind kind, const std::optional<Hotkey>& hotkey) {
    setRecording(std::nullopt);
    if (!hotkey)
        return;
    for (const auto& [other, existing] : hotkeys_) {
        if (other != kind && existing == *hotkey) {
            notice_.set(display(*hotkey) + AppState::translatedText(AppState::noticeShortcutTaken));
            return;
        }
    }
    notice_.set(std::nullopt);
    HotkeyTable table = hotkeys_;
    table[kind] = *hotkey;
    setHotkeys(table);
    settings_.setValue(settingsKey(kind), hotkey->toJson());
    settings_.sync();
    updateRefused(hotkey);
}

void ShortcutSettings::updateRefused(const std::optional<Hotkey>& justRecorded) {
    const std::vector<Hotkey> refused = events_.refusedShortcuts();
    std::optional<Hotkey> shown;
    for (const Hotkey& hotkey : refused) {
        const bool isNew = std::find(refused_.cbegin(), refused_.cend(), hotkey) == refused_.cend();
        if (isNew || (justRecorded && *justRecorded == hotkey)) {
            shown = hotkey;
            break;
        }
    }
    refused_ = refused;
    if (shown)
        notice_.set(display(*shown) + AppState::translatedText(AppState::noticeShortcutGrabbed));
}

} // namespace tw
