import QtQuick
import QtQuick.Layouts
import Twinhollow.Tw

ColumnLayout {
    id: root

    required property QtObject appState
    property QtObject shortcuts: null
    signal closePanel()

    property bool confirmUnpair: false
    readonly property string peerName: appState.peer ? appState.peer.name : qsTr("Other Mac")
    readonly property string modeDescription: {
        switch (appState.controlMode) {
        case "separate": return qsTr("Each Mac uses its own keyboard and mouse.")
        case "thisMac": return qsTr("Working on this Mac, using %1's keyboard and mouse too.").arg(peerName)
        case "peer": return qsTr("Working on %1, using this Mac's keyboard and mouse.").arg(peerName)
        }
        return ""
    }

    spacing: 16
    Layout.fillWidth: true

    ColumnLayout {
        spacing: 8
        Layout.fillWidth: true

        TwLabel { text: qsTr("Keyboard and mouse") }
        TwSegmented {
            objectName: "mode"
            Layout.fillWidth: true
            options: [{ value: "separate", label: qsTr("Separate") }, { value: "thisMac", label: qsTr("This Mac") },
                      { value: "peer", label: root.peerName }]
            selection: root.appState.controlMode
            enabled: root.appState.linkState === "connected"
            onActivated: (mode) => {
                root.appState.setControlMode(mode)
                if (root.appState.controlMode === "peer")
                    root.closePanel()
            }
        }
        TwHelp {
            objectName: "modeDescription"
            text: root.modeDescription
        }
    }

    TwCallout {
        objectName: "notice"
        visible: !!root.appState.notice
        text: root.appState.notice || ""
    }

    TwSection {
        help: qsTr("Shortcuts work on either Mac and always apply from that Mac's point of view.")
        HotkeyRow { appState: root.appState; shortcuts: root.shortcuts; kind: "otherMac" }
        TwRowDivider {}
        HotkeyRow { appState: root.appState; shortcuts: root.shortcuts; kind: "thisMac" }
        TwRowDivider {}
        HotkeyRow { appState: root.appState; shortcuts: root.shortcuts; kind: "separate" }
    }

    TwSection {
        TwRow {
            title: qsTr("Launch at login")
            trailing: TwToggle {
                objectName: "launchAtLogin"
                text: qsTr("Launch at login")
                checked: root.appState.launchAtLogin
                onToggled: (value) => root.appState.setLaunchAtLogin(value)
            }
        }
        TwRowDivider {}
        TwRow {
            title: qsTr("Show notifications")
            trailing: TwToggle {
                objectName: "notifications"
                text: qsTr("Show notifications")
                checked: root.appState.notifications
                onToggled: (value) => root.appState.setNotifications(value)
            }
        }
        TwRowDivider {}
        TwRow {
            visible: root.appState.clipboardAvailable
            title: qsTr("Share clipboard")
            trailing: TwToggle {
                objectName: "clipboardSharing"
                text: qsTr("Share clipboard")
                checked: root.appState.clipboardSharing
                onToggled: (value) => root.appState.setClipboardSharing(value)
            }
        }
        TwRow {
            visible: root.appState.clipboardAvailable && root.appState.clipboardSharing
            title: qsTr("Share selected text")
            trailing: TwToggle {
                objectName: "primarySelectionSharing"
                text: qsTr("Share selected text")
                checked: root.appState.primarySelectionSharing
                onToggled: (value) => root.appState.setPrimarySelectionSharing(value)
            }
        }
        TwRow {
            visible: !root.appState.clipboardAvailable
            leading: TwText {
                text: qsTr("Clipboard sharing is unavailable on this desktop.")
                font: TwFont.rowSubtitle
                color: TwColor.textSecondary
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
        }
        TwRowDivider {}
        TwRow {
            visible: root.appState.edgeSwitchingUnavailable === ""
            title: qsTr("Switch at screen edge")
            trailing: TwToggle {
                objectName: "edgeSwitching"
                text: qsTr("Switch at screen edge")
                checked: root.appState.edgeSwitching
                onToggled: (value) => root.appState.setEdgeSwitching(value)
            }
        }
        TwRow {
            visible: root.appState.edgeSwitchingUnavailable === "" && root.appState.edgeSwitching
            leading: TwSegmented {
                objectName: "edgeSide"
                Layout.fillWidth: true
                options: [{ value: "left", label: qsTr("Left") }, { value: "above", label: qsTr("Above") },
                          { value: "below", label: qsTr("Below") }, { value: "right", label: qsTr("Right") }]
                selection: root.appState.edgeSide
                onActivated: (side) => root.appState.setEdgeSide(side)
            }
        }
        TwRow {
            visible: root.appState.edgeSwitchingUnavailable !== ""
            leading: TwText {
                objectName: "edgeSwitchingUnavailable"
                text: root.appState.edgeSwitchingUnavailable
                font: TwFont.rowSubtitle
                color: TwColor.textSecondary
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
        }
        TwRowDivider {}
        TwRow {
            objectName: "pairedRow"
            visible: !root.confirmUnpair
            leading: TwText {
                text: qsTr("Paired with %1").arg(root.peerName)
                font: TwFont.rowSubtitle
                color: TwColor.textSecondary
                maximumLineCount: 1
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            trailing: TwButton {
                objectName: "unpairAsk"
                text: qsTr("Unpair…")
                onClicked: root.confirmUnpair = true
            }
        }
        TwRow {
            objectName: "confirmRow"
            visible: root.confirmUnpair
            leading: TwText {
                text: qsTr("Remove pairing from both Macs?")
                font: TwFont.rowTitle
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            trailing: [
                TwButton {
                    objectName: "unpairCancel"
                    text: qsTr("Cancel")
                    onClicked: root.confirmUnpair = false
                },
                TwButton {
                    objectName: "unpairConfirm"
                    kind: "danger"
                    text: qsTr("Unpair")
                    onClicked: root.appState.unpair()
                }
            ]
        }
    }
}
