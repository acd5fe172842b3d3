import QtQuick

// The ring around a control while it has the keyboard's focus, 3 outside its edge.
// `radius` is the control's own corner radius.
Rectangle {
    id: root

    property real controlRadius: 0

    anchors.fill: parent
    anchors.margins: -3
    radius: controlRadius + 3
    color: TwColor.clear
    border.width: 2
    border.color: TwColor.accent
    Accessible.ignored: true
}
