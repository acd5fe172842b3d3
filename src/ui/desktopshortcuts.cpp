#include "desktopshortcuts.h"

#include "app/appstate.h"
#include "platform/portal/globalshortcutsportal.h"

#include <QMetaEnum>

namespace tw {

DesktopShortcuts::DesktopShortcuts(AppState& state, GlobalShortcutsPortal* portal,
                                   KeyLayoutTranslator layout,
                                   std::function<void(const QString&)> copyText, QObject* parent)
    : QObject(parent), state_(state), portal_(portal), layout_(std::move(layout)),
      copyText_(std::move(copyText)) {
    if (!portal_)
        return;
    connect(portal_, &GlobalShortcutsPortal::stateChanged, this, &DesktopShortcuts::modeChanged);
    connect(portal_, &GlobalShortcutsPortal::triggersChanged, this,
            &DesktopShortcuts::triggersChanged);
    connect(portal_, &GlobalShortcutsPortal::activated, &state_,
            [this](HotkeyKind kind) { state_.onHotkey(kind); });
    // A bound session takes no new combinations: a changed table is bound anew.
    connect(&state_, &AppState::hotkeysChanged, this, &DesktopShortcuts::bind);
    bind();
}

void DesktopShortcuts::bind() {
    // The desktop shows these beside the triggers; the rows' titles.
    const std::map<HotkeyKind, QString> descriptions{
        {HotkeyKind::otherMac, tr("Go to other Mac")},
        {HotkeyKind::thisMac, tr("Go to this Mac")},
        {HotkeyKind::separate, tr("Separate")},
    };
    portal_->bind(state_.hotkeys(), descriptions, layout_);
}

DesktopShortcuts::Mode DesktopShortcuts::mode() const {
    if (!portal_)
        return Mode::grab;
    switch (portal_->state()) {
    case GlobalShortcutsPortal::State::bound:
        return Mode::portal;
    case GlobalShortcutsPortal::State::idle:
    case GlobalShortcutsPortal::State::absent:
    case GlobalShortcutsPortal::State::binding:
    case GlobalShortcutsPortal::State::refused:
    case GlobalShortcutsPortal::State::ended:
        return Mode::desktop;
    }
    return Mode::desktop;
}

QString DesktopShortcuts::modeName() const {
    return QString::fromLatin1(QMetaEnum::fromType<Mode>().valueToKey(static_cast<int>(mode())));
}

QVariantMap DesktopShortcuts::triggerMap() const {
    QVariantMap map;
    if (!portal_)
        return map;
    for (const auto& [kind, trigger] : portal_->triggers())
        map.insert(HotkeyKinds::rawValue(kind), trigger);
    return map;
}

bool DesktopShortcuts::canConfigure() const {
    return portal_ && portal_->canConfigure();
}

QString DesktopShortcuts::command(const QString& kind) {
    const std::optional<HotkeyKind> parsed = HotkeyKinds::fromRawValue(kind);
    if (!parsed)
        return {};
    switch (*parsed) {
    case HotkeyKind::otherMac:
        return QStringLiteral("twinhollowctl mode other");
    case HotkeyKind::thisMac:
        return QStringLiteral("twinhollowctl mode this");
    case HotkeyKind::separate:
        return QStringLiteral("twinhollowctl mode separate");
    }
    return {};
}

void DesktopShortcuts::copyCommand(const QString& kind) {
    const QString text = command(kind);
    if (!text.isEmpty() && copyText_)
        copyText_(text);
}

void DesktopShortcuts::configure() {
    if (portal_)
        portal_->configure();
}

} // namespace tw
