import QtQuick

Rectangle {
    id: root

    property string text

    implicitWidth: label.implicitWidth + 14
    implicitHeight: 22
    radius: 6
    color: TwColor.keycap

    TwText {
        id: label
        anchors.centerIn: parent
        text: root.text
        font: TwFont.keycap
        color: TwColor.textSecondary
        maximumLineCount: 1
    }
}
