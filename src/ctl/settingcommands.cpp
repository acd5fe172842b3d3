#include "settingcommands.h"

#include "ctl.h"

namespace tw {

namespace {

using Exit = Ctl::Exit;
using Outcome = Ctl::Outcome;

constexpr double defaultModeTimeout = 10.0;
constexpr double defaultRecordTimeout = 60.0;

QString onOff(bool on) {
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

} // namespace

void SettingCommands::mode(const QString& wanted) {
    if (!ctl_.call(ctl_.program().setControlMode(wanted)))
        return;
    const auto reached = [this, wanted]() -> std::optional<Outcome> {
        if (ctl_.state().controlMode() == wanted)
            return Outcome{Exit::ok, QStringLiteral("Mode: ") + CtlOutput::modeText(wanted),
                           QJsonObject{{QStringLiteral("controlMode"), wanted}}};
        return std::nullopt;
    };
    if (std::optional<Outcome> done = reached()) {
        ctl_.finish(*done);
        return;
    }
    // The checks of a switch, in the program's order: the link, then what the notice says.
    if (wanted != QLatin1String("separate") &&
        ctl_.state().linkState() != QLatin1String("connected")) {
        ctl_.finish(Exit::failed, QStringLiteral("The other computer is not connected."));
        return;
    }
    if (wanted == QLatin1String("peer")) {
        const QString notice = ctl_.state().notice();
        ctl_.finish(Exit::failed,
                    notice.isEmpty() ? QStringLiteral("The mode did not change.") : notice);
        return;
    }
    // this and separate are answered by the other computer.
    if (!ctl_.options().wait) {
        ctl_.finish(Exit::ok, QStringLiteral("Requested mode: ") + CtlOutput::modeText(wanted),
                    QJsonObject{{QStringLiteral("requested"), wanted}});
        return;
    }
    ctl_.waitFor(reached, ctl_.options().timeout.value_or(defaultModeTimeout),
                 Outcome{Exit::timedOut,
                         QStringLiteral("The other computer did not switch within the time limit."),
                         {}});
}

void SettingCommands::login(bool enabled) {
    if (!ctl_.call(ctl_.program().setLaunchAtLogin(enabled)))
        return;
    if (ctl_.state().launchAtLogin() != enabled) {
        const QString notice = ctl_.state().notice();
        ctl_.finish(Exit::failed,
                    notice.isEmpty() ? QStringLiteral("Launch at login did not change.") : notice);
        return;
    }
    ctl_.finish(Exit::ok, QStringLiteral("Launch at login: ") + onOff(enabled),
                QJsonObject{{QStringLiteral("launchAtLogin"), enabled}});
}

void SettingCommands::notifications(bool enabled) {
    if (!ctl_.call(ctl_.program().setNotifications(enabled)))
        return;
    if (ctl_.state().notifications() != enabled) {
        ctl_.finish(Exit::failed, QStringLiteral("Notifications did not change."));
        return;
    }
    ctl_.finish(Exit::ok, QStringLiteral("Notifications: ") + onOff(enabled),
                QJsonObject{{QStringLiteral("notifications"), enabled}});
}

bool SettingCommands::clipboardAvailable() {
    if (ctl_.state().clipboardAvailable())
        return true;
    ctl_.finish(Exit::failed, QStringLiteral("Clipboard sharing is unavailable on this desktop."));
    return false;
}

void SettingCommands::clipboard(bool enabled) {
    if (!clipboardAvailable() || !ctl_.call(ctl_.program().setClipboardSharing(enabled)))
        return;
    if (ctl_.state().clipboardSharing() != enabled) {
        ctl_.finish(Exit::failed, QStringLiteral("Clipboard sharing did not change."));
        return;
    }
    ctl_.finish(Exit::ok, QStringLiteral("Clipboard sharing: ") + onOff(enabled),
                QJsonObject{{QStringLiteral("clipboardSharing"), enabled}});
}

void SettingCommands::primarySelection(bool enabled) {
    if (!clipboardAvailable() || !ctl_.call(ctl_.program().setPrimarySelectionSharing(enabled)))
        return;
    if (ctl_.state().primarySelectionSharing() != enabled) {
        ctl_.finish(Exit::failed, QStringLiteral("Primary selection sharing did not change."));
        return;
    }
    ctl_.finish(Exit::ok, QStringLiteral("Primary selection sharing: ") + onOff(enabled),
                QJsonObject{{QStringLiteral("primarySelectionSharing"), enabled}});
}

bool SettingCommands::edgeAvailable() {
    const QString unavailable = ctl_.state().edgeSwitchingUnavailable();
    if (unavailable.isEmpty())
        return true;
    ctl_.finish(Exit::failed, QStringLiteral("Edge switching is unavailable: ") + unavailable);
    return false;
}

void SettingCommands::edgeSwitching(bool enabled) {
    if (!edgeAvailable() || !ctl_.call(ctl_.program().setEdgeSwitching(enabled)))
        return;
    if (ctl_.state().edgeSwitching() != enabled) {
        ctl_.finish(Exit::failed, QStringLiteral("Edge switching did not change."));
        return;
    }
    ctl_.finish(Exit::ok, QStringLiteral("Edge switching: ") + onOff(enabled),
                QJsonObject{{QStringLiteral("edgeSwitching"), enabled}});
}

void SettingCommands::edgeSide(const QString& side) {
    if (!edgeAvailable() || !ctl_.call(ctl_.program().setEdgeSide(side)))
        return;
    if (ctl_.state().edgeSide() != side) {
        ctl_.finish(Exit::failed, QStringLiteral("The side did not change."));
        return;
    }
    ctl_.finish(Exit::ok, QStringLiteral("Other computer: ") + side,
                QJsonObject{{QStringLiteral("edgeSide"), side}});
}

void SettingCommands::shortcutRecord(const QString& kind) {
    const control::HotkeyEntry before = ctl_.state().hotkeys().value(kind);
    const QString noticeBefore = ctl_.state().notice();
    // What the recording ended with, once it is no longer under way.
    const auto ended = [this, kind, before, noticeBefore]() -> Outcome {
        const control::HotkeyEntry hotkey = ctl_.state().hotkeys().value(kind);
        const QString notice = ctl_.state().notice();
        if (hotkey != before || (notice.isEmpty() && !noticeBefore.isEmpty())) {
            QJsonObject json = CtlOutput::hotkeyJson(hotkey);
            json.insert(QStringLiteral("kind"), kind);
            return Outcome{Exit::ok, kind + QStringLiteral(": ") + hotkey.display, json};
        }
        if (!notice.isEmpty() && notice != noticeBefore)
            return Outcome{Exit::failed, notice, {}};
        return Outcome{Exit::cancelled, QStringLiteral("Recording was cancelled."), {}};
    };
    if (!ctl_.call(ctl_.program().startHotkeyRecording(kind)))
        return;
    const QString prompt = QStringLiteral("Press the new shortcut for %1...").arg(kind);
    if (ctl_.state().recordingHotkey() != kind) {
        // A combination pressed at once may have ended the recording before the state was read
        // back; only a recording that left no trace never started.
        const Outcome outcome = ended();
        if (outcome.exit != Exit::cancelled) {
            ctl_.output().progress(prompt);
            ctl_.finish(outcome);
            return;
        }
        ctl_.finish(Exit::failed,
                    QStringLiteral("Shortcuts can be recorded only with Accessibility access."));
        return;
    }
    ctl_.output().progress(prompt);
    if (!ctl_.options().wait) {
        ctl_.finish(Exit::ok, QString(), QJsonObject{{QStringLiteral("recordingHotkey"), kind}});
        return;
    }
    ctl_.waitFor(
        [this, kind, ended]() -> std::optional<Outcome> {
            if (ctl_.state().recordingHotkey() == kind)
                return std::nullopt;
            return ended();
        },
        ctl_.options().timeout.value_or(defaultRecordTimeout),
        Outcome{
            Exit::timedOut, QStringLiteral("No shortcut was pressed within the time limit."), {}},
        [this] { ctl_.program().cancelHotkeyRecording().waitForFinished(); });
}

void SettingCommands::shortcutCancel() {
    if (!ctl_.call(ctl_.program().cancelHotkeyRecording()))
        return;
    ctl_.finish(Exit::ok, QStringLiteral("Recording stopped."),
                QJsonObject{{QStringLiteral("result"), QStringLiteral("cancelled")}});
}

void SettingCommands::panel() {
    if (!ctl_.call(ctl_.program().showPanel()))
        return;
    ctl_.finish(Exit::ok, QString(),
                QJsonObject{{QStringLiteral("result"), QStringLiteral("shown")}});
}

} // namespace tw
