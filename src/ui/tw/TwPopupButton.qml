import QtQuick
import QtQuick.Controls.Basic

// A capsule showing the label of the selected option and a chevron; a click opens a menu of
// all options with a check beside the selected one. A choice is reported through activated().
// From the keyboard Up and Down choose the previous or next option, Return or Space open the
// menu, in which the arrows move and Return or Space choose.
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
    Accessible.onPressAction: openMenu(false)

    readonly property int selectedIndex: {
        for (let i = 0; i < options.length; ++i) {
            if (options[i].value === selection)
                return i
        }
        return -1
    }
    function step(by) {
        if (options.length === 0)
            return
        const i = Math.max(0, Math.min(options.length - 1, selectedIndex < 0 ? 0 : selectedIndex + by))
        if (i !== selectedIndex)
            activated(options[i].value)
    }
    // From the keyboard the highlight starts on the selected option; under the pointer, none.
    function openMenu(byKeyboard) {
        menu.currentIndex = byKeyboard ? Math.max(0, selectedIndex) : -1
        menu.giveFocusBack = activeFocus
        menu.open()
    }

    activeFocusOnTab: true
    Keys.onUpPressed: step(-1)
    Keys.onDownPressed: step(1)
    Keys.onSpacePressed: openMenu(true)
    Keys.onReturnPressed: openMenu(true)
    Keys.onEnterPressed: openMenu(true)

    TwFocusRing {
        objectName: "focusRing"
        visible: root.activeFocus
        controlRadius: root.height / 2
    }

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
        onClicked: root.openMenu(false)
    }

    Popup {
        id: menu
        objectName: "menu"
        // The item under the keyboard's highlight.
        property int currentIndex: -1
        // Opened from the keyboard: the focus goes back to the control when it closes.
        property bool giveFocusBack: false
        onClosed: if (giveFocusBack) root.forceActiveFocus()
        function chooseCurrent() {
            if (currentIndex < 0 || currentIndex >= root.options.length)
                return
            const value = root.options[currentIndex].value
            close()
            root.activated(value)
        }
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
            focus: true
            Keys.onUpPressed: menu.currentIndex = Math.max(0, menu.currentIndex - 1)
            Keys.onDownPressed: menu.currentIndex = Math.min(root.options.length - 1, menu.currentIndex + 1)
            Keys.onSpacePressed: menu.chooseCurrent()
            Keys.onReturnPressed: menu.chooseCurrent()
            Keys.onEnterPressed: menu.chooseCurrent()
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
                    color: itemMouse.containsMouse || item.index === menu.currentIndex
                           ? TwColor.surfaceHover : TwColor.clear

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
