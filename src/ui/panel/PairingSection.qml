import QtQuick
import QtQuick.Layouts
import Twinhollow.Tw
import Twinhollow.Panel

// Both halves of pairing: show a code here, or type the other computer's code.
ColumnLayout {
    id: root

    required property QtObject appState

    property string codeDraft: ""
    property var selectedHostID: undefined
    // A host typed by address, for when discovery cannot see the other computer; when set,
    // it is used instead of the listed host.
    property string addressDraft: ""
    readonly property bool byAddress: addressDraft.trim() !== ""

    readonly property var hosts: appState.pairingHosts || []
    readonly property var selectedHost: {
        if (selectedHostID !== undefined) {
            for (const h of hosts) {
                if (h.id === selectedHostID)
                    return h
            }
        }
        return hosts.length === 1 ? hosts[0] : null
    }
    readonly property string hostIds: JSON.stringify(hosts.map(h => h.id))
    readonly property bool codeShown: !!appState.pairingCode && validDate(appState.pairingExpiresAt)
    readonly property bool canPair: (selectedHost !== null || byAddress)
                                    && PairingDraft.length(codeDraft) === 6 && !appState.isJoining
    readonly property var addresses: appState.pairingAddresses || []
    readonly property int addressPort: appState.pairingPort || 0

    property real now: Date.now()

    function validDate(d) { return d instanceof Date && !isNaN(d.getTime()) }

    // Minutes and seconds, with hours once an hour or more remains; an elapsed code shows 0:00.
    function remaining(ms) {
        const total = Math.max(0, Math.ceil(ms / 1000))
        const h = Math.floor(total / 3600), m = Math.floor((total % 3600) / 60), s = total % 60
        const ss = (s < 10 ? "0" : "") + s
        if (h > 0)
            return h + ":" + (m < 10 ? "0" : "") + m + ":" + ss
        return m + ":" + ss
    }

    // Keeps the selection while its host is listed, else takes the first host or none.
    function chooseHost() {
        const ids = hosts.map(h => h.id)
        if (selectedHostID !== undefined && ids.indexOf(selectedHostID) >= 0)
            return
        selectedHostID = ids.length > 0 ? ids[0] : undefined
    }

    function pair() {
        if (byAddress)
            appState.joinAddress(addressDraft.trim(), codeDraft)
        else if (selectedHost)
            appState.join(selectedHost, codeDraft)
    }

    onHostIdsChanged: chooseHost()
    Component.onCompleted: chooseHost()
    onCodeDraftChanged: {
        const clean = PairingDraft.clean(codeDraft)
        if (clean !== codeDraft)
            codeDraft = clean
    }

    spacing: 16
    Layout.fillWidth: true

    Timer {
        interval: 1000
        repeat: true
        running: root.codeShown
        triggeredOnStart: true
        onTriggered: root.now = Date.now()
    }

    TwText {
        text: qsTr("Pair with your other Mac once. After that, either Mac can control the other.")
        color: TwColor.textSecondary
        wrapMode: Text.Wrap
        leftPadding: 4
        rightPadding: 4
        Layout.fillWidth: true
    }

    TwSection {
        objectName: "showCode"
        label: qsTr("Show a code on this Mac")
        help: !root.codeShown ? ""
              : root.appState.discoveryRunning ? qsTr("Enter this code on the other Mac under “Enter the other Mac's code”.")
              : qsTr("Discovery is not running.")

        TwRow {
            objectName: "showCodeRow"
            visible: !root.codeShown
            leading: TwButton {
                objectName: "showCodeButton"
                text: qsTr("Show pairing code")
                onClicked: root.appState.showPairingCode()
            }
        }
        Item {
            objectName: "codeDisplay"
            visible: root.codeShown
            implicitHeight: codeRow.implicitHeight + 24
            Layout.fillWidth: true

            RowLayout {
                id: codeRow
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12

                TextEdit {
                    objectName: "code"
                    text: root.appState.pairingCode || ""
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    font: TwFont.pairingCode
                    color: TwColor.textPrimary
                    selectionColor: TwColor.accent
                    selectedTextColor: TwColor.onAccent
                }
                Item {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 8
                }
                ColumnLayout {
                    spacing: 6
                    TwText {
                        objectName: "countdown"
                        Layout.alignment: Qt.AlignRight
                        text: root.codeShown ? root.remaining(root.appState.pairingExpiresAt.getTime() - root.now) : ""
                        font: TwFont.rowSubtitle
                        color: TwColor.textSecondary
                    }
                    TwButton {
                        objectName: "cancelCode"
                        Layout.alignment: Qt.AlignRight
                        text: qsTr("Cancel")
                        onClicked: root.appState.cancelPairingCode()
                    }
                }
            }
        }
        TwText {
            objectName: "codeAddresses"
            visible: root.codeShown && root.addressPort > 0 && root.addresses.length > 0
            // The port goes in first: an address's interface could read as a placeholder.
            //: %1 is the port, %2 the addresses
            text: visible ? qsTr("Or enter this Mac's address: %2 (port %1)").arg(root.addressPort)
                            .arg(root.addresses.join(", ")) : ""
            font: TwFont.rowSubtitle
            color: TwColor.textSecondary
            wrapMode: Text.WrapAnywhere
            textFormat: Text.PlainText
            leftPadding: 16
            rightPadding: 16
            bottomPadding: 12
            Layout.fillWidth: true
        }
    }

    TwSection {
        objectName: "enterCode"
        label: qsTr("Enter the other Mac's code")

        TwRow {
            objectName: "hintRow"
            visible: root.hosts.length === 0
            leading: TwText {
                objectName: "hint"
                text: root.appState.discoveryRunning ? qsTr("Click “Show pairing code” on the other Mac.")
                                                     : qsTr("Discovery is not running.")
                font: TwFont.rowSubtitle
                color: TwColor.textSecondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        TwRow {
            objectName: "foundRow"
            visible: root.hosts.length === 1
            title: root.hosts.length === 1 ? qsTr("Found: %1").arg(root.hosts[0].name) : ""
        }
        TwRow {
            objectName: "pickerRow"
            visible: root.hosts.length >= 2
            title: qsTr("Mac")
            trailing: TwPopupButton {
                objectName: "hostPicker"
                options: root.hosts.map(h => ({ value: h.id, label: h.name }))
                selection: root.selectedHostID
                onActivated: (value) => root.selectedHostID = value
            }
        }
        Item {
            objectName: "addressRow"
            implicitHeight: Math.max(44, addressRowLayout.implicitHeight)
            Layout.fillWidth: true

            RowLayout {
                id: addressRowLayout
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8

                TwText {
                    text: qsTr("Or address")
                    font: TwFont.rowSubtitle
                    color: TwColor.textSecondary
                }
                Rectangle {
                    implicitHeight: 28
                    Layout.fillWidth: true
                    radius: 8
                    color: TwColor.field
                    border.width: 1
                    border.color: TwColor.strokeControl

                    TwFocusRing {
                        visible: addressField.activeFocus
                        controlRadius: 8
                    }
                    TextInput {
                        id: addressField
                        activeFocusOnTab: true
                        objectName: "addressField"
                        anchors.fill: parent
                        leftPadding: 10
                        rightPadding: 10
                        verticalAlignment: TextInput.AlignVCenter
                        clip: true
                        text: root.addressDraft
                        font: TwFont.rowSubtitle
                        color: TwColor.textPrimary
                        selectionColor: TwColor.accent
                        selectedTextColor: TwColor.onAccent
                        selectByMouse: true
                        inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhUrlCharactersOnly
                        Accessible.name: qsTr("Other Mac's address")
                        onTextEdited: root.addressDraft = text
                        onAccepted: root.pair()

                        TwText {
                            anchors.fill: parent
                            leftPadding: 10
                            rightPadding: 10
                            verticalAlignment: Text.AlignVCenter
                            visible: addressField.text === ""
                            text: qsTr("name, 192.168.1.20 or fe80::1%eth0")
                            // A narrow field shows the start of the example, not a cut letter.
                            elide: Text.ElideRight
                            font: addressField.font
                            color: TwColor.textTertiary
                            Accessible.ignored: true
                        }
                    }
                }
            }
        }
        TwRowDivider {}
        Item {
            implicitHeight: Math.max(44, fieldRow.implicitHeight)
            Layout.fillWidth: true

            RowLayout {
                id: fieldRow
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8

                Rectangle {
                    implicitHeight: 28
                    Layout.fillWidth: true
                    radius: 8
                    color: TwColor.field
                    border.width: 1
                    border.color: TwColor.strokeControl

                    TwFocusRing {
                        visible: field.activeFocus
                        controlRadius: 8
                    }
                    TextInput {
                        id: field
                        activeFocusOnTab: true
                        objectName: "codeField"
                        anchors.fill: parent
                        leftPadding: 10
                        rightPadding: 10
                        verticalAlignment: TextInput.AlignVCenter
                        clip: true
                        text: root.codeDraft
                        font: TwFont.codeField
                        color: TwColor.textPrimary
                        selectionColor: TwColor.accent
                        selectedTextColor: TwColor.onAccent
                        selectByMouse: true
                        inputMethodHints: Qt.ImhPreferUppercase | Qt.ImhNoPredictiveText
                        focus: true
                        Accessible.name: qsTr("Other Mac's code")
                        onTextEdited: root.codeDraft = text
                        onAccepted: root.pair()

                        TwText {
                            anchors.fill: parent
                            leftPadding: 10
                            rightPadding: 10
                            verticalAlignment: Text.AlignVCenter
                            visible: field.text === ""
                            text: "ABC123"
                            font: field.font
                            color: TwColor.textTertiary
                            Accessible.ignored: true
                        }
                    }
                }
                TwButton {
                    objectName: "pairButton"
                    kind: "primary"
                    text: root.appState.isJoining ? qsTr("Pairing…") : qsTr("Pair")
                    enabled: root.canPair
                    onClicked: root.pair()
                }
            }
        }
    }

    TwText {
        objectName: "pairingError"
        visible: !!root.appState.pairingError
        text: root.appState.pairingError || ""
        font: TwFont.rowSubtitle
        color: TwColor.negative
        wrapMode: Text.Wrap
        leftPadding: 4
        rightPadding: 4
        Layout.fillWidth: true
    }
}
