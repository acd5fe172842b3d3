import QtQuick
import QtQuick.Layouts
import Twinhollow.Tw

ColumnLayout {
    id: root

    required property QtObject appState
    signal closePanel()

    property bool confirmUnpair: false
    readonly property string peerName: appState.peer ? appState.peer.name : "Other Mac"
    readonly property string modeDescription: {
        switch (appState.controlMode) {
        case "separate": return "Each Mac uses its own keyboard and mouse."
        case "thisMac": return "Working on this Mac, using " + peerName + "'s keyboard and mouse too."
        case "peer": return "Working on " + peerName + ", using this Mac's keyboard and mouse."
        }
        return ""
    }

    spacing: 16
    Layout.fillWidth: true

    ColumnLayout {
        spacing: 8
        Layout.fillWidth: true

        TwLabel { text: "Keyboard and mouse" }
        TwSegmented {
            objectName: "mode"
            Layout.fillWidth: true
            options: [{ value: "separate", label: "Separate" }, { value: "thisMac", label: "This Mac" },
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
        help: "Shortcuts work on either Mac and always apply from that Mac's point of view."
        HotkeyRow { appState: root.appState; kind: "otherMac" }
        TwRowDivider {}
        HotkeyRow { appState: root.appState; kind: "thisMac" }
        TwRowDivider {}
        HotkeyRow { appState: root.appState; kind: "separate" }
    }

    TwSection {
        TwRow {
            title: "Launch at login"
            trailing: TwToggle {
                objectName: "launchAtLogin"
                text: "Launch at login"
                checked: root.appState.launchAtLogin
                onToggled: (value) => root.appState.setLaunchAtLogin(value)
            }
        }
        TwRowDivider {}
        TwRow {
            visible: root.appState.clipboardAvailable
            title: "Share clipboard"
            trailing: TwToggle {
                objectName: "clipboardSharing"
                text: "Share clipboard"
                checked: root.appState.clipboardSharing
                onToggled: (value) => root.appState.setClipboardSharing(value)
            }
        }
        TwRow {
            visible: !root.appState.clipboardAvailable
            leading: TwText {
                text: "Clipboard sharing is unavailable on this desktop."
                font: TwFont.rowSubtitle
                color: TwColor.textSecondary
                wrapMode: Text.WordWrap
            }
        }
        TwRowDivider {}
        TwRow {
            visible: root.appState.edgeSwitchingUnavailable === ""
            title: "Switch at screen edge"
            trailing: TwToggle {
                objectName: "edgeSwitching"
                text: "Switch at screen edge"
                checked: root.appState.edgeSwitching
                onToggled: (value) => root.appState.setEdgeSwitching(value)
            }
        }
        TwRow {
            visible: root.appState.edgeSwitchingUnavailable === "" && root.appState.edgeSwitching
            leading: TwSegmented {
                objectName: "edgeSide"
                Layout.fillWidth: true
                options: [{ value: "left", label: "Left" }, { value: "above", label: "Above" },
                          { value: "below", label: "Below" }, { value: "right", label: "Right" }]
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
            }
        }
        TwRowDivider {}
        TwRow {
            objectName: "pairedRow"
            visible: !root.confirmUnpair
            leading: TwText {
                text: "Paired with " + root.peerName
                font: TwFont.rowSubtitle
                color: TwColor.textSecondary
                maximumLineCount: 1
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            trailing: TwButton {
                objectName: "unpairAsk"
                text: "Unpair\u2026"
                onClicked: root.confirmUnpair = true
            }
        }
        TwRow {
            objectName: "confirmRow"
            visible: root.confirmUnpair
            leading: TwText {
                text: "Remove pairing from both Macs?"
                font: TwFont.rowTitle
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            trailing: [
                TwButton {
                    objectName: "unpairCancel"
                    text: "Cancel"
                    onClicked: root.confirmUnpair = false
                },
                TwButton {
                    objectName: "unpairConfirm"
                    kind: "danger"
                    text: "Unpair"
                    onClicked: root.appState.unpair()
                }
            ]
        }
    }
}
