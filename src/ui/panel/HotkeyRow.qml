import QtQuick
import QtQuick.Layouts
import Twinhollow.Tw

TwRow {
    id: root

    required property QtObject appState
    required property string kind

    readonly property bool recording: appState.recordingHotkey === kind
    readonly property var entry: appState.hotkeys ? appState.hotkeys[kind] : undefined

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
            visible: !root.recording && root.entry !== undefined && root.entry !== null
            text: root.entry ? root.entry.display : ""
        },
        TwButton {
            objectName: "change"
            visible: !root.recording
            text: qsTr("Change")
            enabled: root.appState.hasAccessibility && !root.appState.recordingHotkey
            onClicked: root.appState.startHotkeyRecording(root.kind)
        }
    ]
}
