import QtQuick
import QtQuick.Layouts
import Twinhollow.Tw

// The panel: header with the link status, the pairing or the control section, the
// permissions, and a footer with this computer's name and "Quit".
Rectangle {
    id: root

    required property QtObject appState
    // The desktop's colour scheme; the window controller keeps it current.
    property bool dark: false

    signal closePanel()
    signal quitRequested()

    readonly property var headerStatus: {
        const s = appState
        if (!s.peer)
            return null
        const name = s.peer.name
        if (!s.hasAccessibility)
            return { text: "Accessibility access is required", kind: "warning" }
        // Searching would go on forever: nothing can find the peer without discovery.
        if (s.linkState === "searching" && !s.discoveryRunning)
            return { text: "Discovery is not running.", kind: "warning" }
        switch (s.linkState) {
        case "unpaired": return { text: "Not paired", kind: "idle" }
        case "searching": return { text: "Looking for " + name + " on the network\u2026", kind: "warning" }
        case "connecting": return { text: "Connecting to " + name + "\u2026", kind: "warning" }
        case "connected": return { text: "Connected to " + name, kind: "positive" }
        }
        return null
    }

    implicitWidth: 314
    implicitHeight: column.implicitHeight + 14
    width: 314
    color: TwColor.panelBackground
    border.width: 1
    border.color: TwColor.panelOutline

    Binding {
        target: TwColor
        property: "dark"
        value: root.dark
    }

    focus: true
    Keys.onEscapePressed: root.closePanel()

    ColumnLayout {
        id: column
        x: 7
        y: 7
        width: root.width - 14
        spacing: 16

        TwPanelHeader {
            objectName: "header"
            title: "Twinhollow"
            statusText: root.headerStatus ? root.headerStatus.text : ""
            statusKind: root.headerStatus ? root.headerStatus.kind : "idle"
            icon: Image {
                anchors.centerIn: parent
                width: 22
                height: 22
                sourceSize: Qt.size(22 * Screen.devicePixelRatio, 22 * Screen.devicePixelRatio)
                // The tray picture, tinted like text; "#" would start a URL fragment.
                source: "image://menubaricon/" + root.appState.controlMode + "/"
                        + String(TwColor.textPrimary).substring(1)
                Accessible.ignored: true
            }
        }

        Loader {
            id: section
            objectName: "section"
            Layout.fillWidth: true
            sourceComponent: root.appState.peer ? controlSection
                             : root.appState.peerLoaded ? pairingSection : keyringSection
        }

        PermissionsSection {
            appState: root.appState
        }

        TwDivider {}

        TwFooter {
            leading: root.appState.computerName
            trailing: TwButton {
                objectName: "quit"
                kind: "quiet"
                text: "Quit"
                onClicked: root.quitRequested()
            }
        }
    }

    Component {
        id: controlSection
        ControlSection {
            appState: root.appState
            onClosePanel: root.closePanel()
        }
    }
    // No peer read yet is not unpaired: offering to pair would only invite a second pairing.
    Component {
        id: keyringSection
        TwSection {
            TwRow {
                leading: TwText {
                    objectName: "waitingForKeyring"
                    text: "Waiting for the keyring to be unlocked\u2026"
                    font: TwFont.rowSubtitle
                    color: TwColor.textSecondary
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }
    }
    Component {
        id: pairingSection
        PairingSection {
            appState: root.appState
        }
    }
}
