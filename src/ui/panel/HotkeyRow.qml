import QtQuick
import QtQuick.Layouts
import Twinhollow.Tw

TwRow {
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
        TwText {
            objectName: "bindHint"
            visible: root.source === "desktop" && !root.recording
            text: qsTr("In the desktop's settings, bind a shortcut to:")
            font: TwFont.rowSubtitle
            color: TwColor.textSecondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        RowLayout {
            visible: root.source === "desktop" && !root.recording
            spacing: 6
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
            visible: !root.recording && (root.trigger !== ""
                                         || (root.entry !== undefined && root.entry !== null))
            // Where the desktop binds the shortcut, its trigger is the one that works.
            text: root.trigger !== "" ? root.trigger : root.entry ? root.entry.display : ""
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
