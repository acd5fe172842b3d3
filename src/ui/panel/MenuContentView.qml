import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Twinhollow.Tw

// The panel: header with the link status, the pairing or the control section, the
// permissions, and a footer with this computer's name and "Quit". A focus scope, so that
// the window's focus goes on to the control inside that asks for it (the code field).
FocusScope {
    id: root

    required property QtObject appState
    // How this desktop's shortcuts work (DesktopShortcuts); none: the program grabs them.
    property QtObject shortcuts: null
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
            return { text: qsTr("Accessibility access is required"), kind: "warning" }
        // Searching would go on forever: nothing can find the peer without discovery.
        if (s.linkState === "searching" && !s.discoveryRunning)
            return { text: qsTr("Discovery is not running."), kind: "warning" }
        switch (s.linkState) {
        case "unpaired": return { text: qsTr("Not paired"), kind: "idle" }
        case "searching": return { text: qsTr("Looking for %1 on the network…").arg(name), kind: "warning" }
        case "connecting": return { text: qsTr("Connecting to %1…").arg(name), kind: "warning" }
        case "connected": return { text: qsTr("Connected to %1").arg(name), kind: "positive" }
        }
        return null
    }

    implicitWidth: 314
    // Its window may give it less than this (a short screen); the middle part then scrolls.
    implicitHeight: column.implicitHeight + 14
    width: 314

    Rectangle {
        anchors.fill: parent
        color: TwColor.panelBackground
        border.width: 1
        border.color: TwColor.panelOutline
    }

    Binding {
        target: TwColor
        property: "dark"
        value: root.dark
    }

    focus: true
    Keys.onEscapePressed: root.closePanel()

    // Scrolls the control that takes the keyboard's focus into view.
    function reveal(item) {
        let inside = false
        for (let i = item; i && !inside; i = i.parent)
            inside = i === body
        if (!inside || !scroller.scrolls)
            return
        const top = item.mapToItem(body, 0, 0).y - 8
        const bottom = top + item.height + 16
        if (top < scroller.contentY)
            scroller.scrollTo(top)
        else if (bottom > scroller.contentY + scroller.height)
            scroller.scrollTo(bottom - scroller.height)
    }
    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() { root.reveal(root.Window.activeFocusItem) }
    }

    ColumnLayout {
        id: column
        x: 7
        y: 7
        width: root.width - 14
        height: root.height - 14
        spacing: 16

        TwPanelHeader {
            id: header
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
                source: "image://trayicon/" + root.appState.controlMode + "/"
                        + String(TwColor.textPrimary).substring(1)
                Accessible.ignored: true
            }
        }

        // Between header and footer; it scrolls when the screen is too short for it, so
        // that "Quit" stays in reach. Scrolled by hand: a Flickable takes a quick second click
        // for itself, which a panel of buttons cannot afford.
        Item {
            id: scroller
            objectName: "scroller"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: body.implicitHeight
            Layout.minimumHeight: Math.min(body.implicitHeight, 44)
            // Only then: the clip follows the layout a frame late, and a click right after the
            // content grew would miss what it cuts away.
            clip: scrolls

            property real contentY: 0
            readonly property real contentHeight: body.implicitHeight
            // From the panel's height, which follows at once, not from this part's own, which the
            // layout sets a frame late.
            readonly property bool scrolls: contentHeight > root.height - 14 - column.spacing * 3
                                            - header.height - divider.height - footer.height + 0.5

            function scrollTo(y) { contentY = Math.max(0, Math.min(contentHeight - height, y)) }
            onHeightChanged: scrollTo(contentY)
            onContentHeightChanged: scrollTo(contentY)

            ColumnLayout {
                id: body
                y: -scroller.contentY
                width: scroller.width
                spacing: 16

                Loader {
                    id: section
                    objectName: "section"
                    Layout.fillWidth: true
                    focus: true
                    sourceComponent: root.appState.peer ? controlSection
                                     : root.appState.peerLoaded ? pairingSection : keyringSection
                }

                PermissionsSection {
                    appState: root.appState
                }
            }

            WheelHandler {
                target: null
                enabled: scroller.scrolls
                onWheel: (event) => scroller.scrollTo(scroller.contentY - event.angleDelta.y / 120 * 48
                                                      - event.pixelDelta.y)
            }

            ScrollBar {
                objectName: "scrollBar"
                orientation: Qt.Vertical
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                anchors.right: parent.right
                visible: scroller.scrolls
                policy: ScrollBar.AlwaysOn
                width: 6
                padding: 0
                size: scroller.height / Math.max(1, scroller.contentHeight)
                position: scroller.contentY / Math.max(1, scroller.contentHeight)
                onPositionChanged: if (pressed) scroller.contentY = position * scroller.contentHeight
                contentItem: Rectangle {
                    implicitWidth: 6
                    radius: 3
                    color: TwColor.textTertiary
                }
                background: Item {}
            }
        }

        TwDivider { id: divider }

        TwFooter {
            id: footer
            leading: root.appState.computerName
            trailing: TwButton {
                objectName: "quit"
                kind: "quiet"
                text: qsTr("Quit")
                onClicked: root.quitRequested()
            }
        }
    }

    Component {
        id: controlSection
        ControlSection {
            appState: root.appState
            shortcuts: root.shortcuts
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
                    text: qsTr("Waiting for the keyring to be unlocked…")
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
