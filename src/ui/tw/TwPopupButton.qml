import QtQuick
import QtQuick.Controls.Basic

// A capsule showing the label of the selected option and a chevron; a click opens a menu of
// all options with a check beside the selected one. A choice is reported through activated().
Rectangle {
    id: root

    property var options: []
    property var selection
    signal activated(var value)

    readonly property string title: {
        for (let i = 0; i < options.length; ++i) {
            if (options[i].value === selection)
                return options[i].label
        }
        return ""
    }
    readonly property alias menuOpen: menu.opened
    readonly property alias menu: menu

    implicitWidth: 12 + titleText.implicitWidth + 4 + chevron.width + 8
    implicitHeight: 28
    radius: height / 2
    color: TwColor.surfaceControl
    border.width: 1
    border.color: TwColor.strokeControl

    Accessible.role: Accessible.ComboBox
    Accessible.name: root.title
    Accessible.onPressAction: menu.open()

    Row {
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4

        TwText {
            id: titleText
            objectName: "title"
            anchors.verticalCenter: parent.verticalCenter
            text: root.title
            font: TwFont.control
            color: TwColor.textPrimary
            maximumLineCount: 1
        }
        TwSymbol {
            id: chevron
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.up.chevron.down"
            size: 9
            color: TwColor.textSecondary
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: menu.open()
    }

    Popup {
        id: menu
        objectName: "menu"
        y: root.height + 4
        padding: 4
        modal: false
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        background: Rectangle {
            radius: 8
            color: TwColor.panelBackground
            border.width: 1
            border.color: TwColor.panelOutline
        }
        contentItem: Column {
            Repeater {
                model: root.options
                delegate: Rectangle {
                    id: item
                    required property var modelData
                    required property int index
                    readonly property bool checked: modelData.value === root.selection

                    objectName: "menuItem" + index
                    width: Math.max(160, itemRow.implicitWidth + 16)
                    height: 26
                    radius: 5
                    color: itemMouse.containsMouse ? TwColor.surfaceHover : TwColor.clear

                    Accessible.role: Accessible.MenuItem
                    Accessible.name: modelData.label
                    Accessible.checkable: true
                    Accessible.checked: checked

                    Row {
                        id: itemRow
                        x: 8
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 6
                        Item {
                            width: 12; height: 12
                            anchors.verticalCenter: parent.verticalCenter
                            TwSymbol {
                                objectName: "checkmark"
                                visible: item.checked
                                name: "checkmark"
                                size: 12
                                color: TwColor.textPrimary
                            }
                        }
                        TwText {
                            anchors.verticalCenter: parent.verticalCenter
                            text: item.modelData.label
                            font: TwFont.control
                        }
                    }
                    MouseArea {
                        id: itemMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: {
                            menu.close()
                            root.activated(item.modelData.value)
                        }
                    }
                }
            }
        }
    }
}
