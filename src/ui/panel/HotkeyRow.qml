import QtQuick
import QtQuick.Layouts
import Twinhollow.Tw

// One shortcut: its title, key cap and Change button; under Wayland where no desktop service
// takes the shortcuts, the command to bind a desktop shortcut to, below.
ColumnLayout {
    id: root

    required property QtObject appState
    required property string kind
    property QtObject shortcuts: null

    readonly property bool recording: appState.recordingHotkey === kind
    readonly property var entry: appState.hotkeys ? appState.hotkeys[kind] : undefined
    // "grab" (the program's own), "portal" (the desktop's shortcut service) or "desktop" (a
    // shortcut the user binds to a command).
    readonly property string source: shortcuts ? shortcuts.mode : "grab"
    readonly property string trigger: source === "portal" && shortcuts.triggers
        ? (shortcuts.triggers[kind] || "") : ""

    objectName: "hotkey_" + kind
    spacing: 0
    Layout.fillWidth: true

    TwRow {
        leading: ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            TwText {
                text: {
                    switch (root.kind) {
                    case "otherMac": return qsTr("Go to other Mac")
                    case "thisMac": return qsTr("Go to this Mac")
                    case "separate": return qsTr("Separate")
                    }
                    return ""
                }
                font: TwFont.rowTitle
                maximumLineCount: 1
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            // The desktop's words for its trigger are too long for the key cap's place.
            TwKeycap {
                objectName: "trigger"
                visible: !root.recording && root.trigger !== ""
                text: root.trigger
            }
            TwText {
                objectName: "prompt"
                visible: root.recording
                text: qsTr("Press a combination…")
                font.family: TwFont.rowSubtitle.family
                font.pointSize: TwFont.rowSubtitle.pointSize
                font.weight: Font.Medium
                color: TwColor.accent
            }
        }
        trailing: [
            TwButton {
                objectName: "cancel"
                visible: root.recording
                text: qsTr("Cancel")
                onClicked: root.appState.cancelHotkeyRecording()
            },
            TwKeycap {
                objectName: "keycap"
                // Where the desktop bound the shortcut, its trigger is the one that works.
                visible: !root.recording && root.trigger === "" && root.entry !== undefined
                         && root.entry !== null
                text: root.entry ? root.entry.display : ""
            },
            TwButton {
                objectName: "change"
                visible: !root.recording
                text: qsTr("Change")
                readonly property bool configures: root.source === "portal"
                                                   && root.shortcuts.canConfigure
                enabled: configures
                         || (root.appState.hasAccessibility && !root.appState.recordingHotkey)
                // The desktop's own dialog, where its shortcut service has one.
                onClicked: configures ? root.shortcuts.configure()
                                      : root.appState.startHotkeyRecording(root.kind)
            }
        ]
    }

    ColumnLayout {
        objectName: "bindCommand"
        visible: root.source === "desktop" && !root.recording
        spacing: 2
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 8
        Layout.bottomMargin: 8
        TwText {
            objectName: "bindHint"
            text: qsTr("In the desktop's settings, bind a shortcut to:")
            font: TwFont.rowSubtitle
            color: TwColor.textSecondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            TextEdit {
                objectName: "command"
                text: root.shortcuts ? root.shortcuts.command(root.kind) : ""
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                font.family: TwFont.monoFamily
                font.pointSize: TwFont.rowSubtitle.pointSize
                color: TwColor.textPrimary
                Layout.fillWidth: true
            }
            TwButton {
                objectName: "copy"
                kind: "quiet"
                text: qsTr("Copy")
                onClicked: root.shortcuts.copyCommand(root.kind)
            }
        }
    }
}
