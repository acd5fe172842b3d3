import QtQuick

// A switch. It reports the flipped value through toggled(); the owner stores it, so the
// switch always shows the owner's value (launch at login shows the real registration).
Item {
    id: root

    property bool checked
    property string text   // accessibility label only
    signal toggled(bool value)

    implicitWidth: 38
    implicitHeight: 22

    activeFocusOnTab: true
    Keys.onSpacePressed: root.toggled(!root.checked)
    Keys.onReturnPressed: root.toggled(!root.checked)
    Keys.onEnterPressed: root.toggled(!root.checked)

    Accessible.role: Accessible.CheckBox
    Accessible.name: root.text
    Accessible.checkable: true
    Accessible.checked: root.checked
    Accessible.onToggleAction: root.toggled(!root.checked)
    Accessible.onPressAction: root.toggled(!root.checked)

    Rectangle {
        id: track
        objectName: "track"
        anchors.fill: parent
        radius: height / 2
        color: root.checked ? TwColor.accent : TwColor.toggleOff
        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutQuad } }
    }
    TwFocusRing {
        objectName: "focusRing"
        visible: root.activeFocus
        controlRadius: root.height / 2
    }
    Item {
        id: knob
        objectName: "knob"
        width: 18
        height: 18
        y: 2
        x: root.checked ? root.width - width - 2 : 2
        Behavior on x { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }

        // A soft shadow 1 below: two faint discs stand in for the 1.5 blur.
        Rectangle {
            x: -0.75; y: 0.25
            width: 19.5; height: 19.5; radius: width / 2
            color: TwColor.shadow(0.12)
        }
        Rectangle {
            y: 1
            width: 18; height: 18; radius: 9
            color: TwColor.shadow(0.22)
        }
        Rectangle {
            width: 18; height: 18; radius: 9
            color: TwColor.knob
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: root.toggled(!root.checked)
    }
}
