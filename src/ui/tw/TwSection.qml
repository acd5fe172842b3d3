import QtQuick
import QtQuick.Layouts

// Optional label, the rows on a rounded block, optional help; 8 apart.
ColumnLayout {
    id: root

    property string label
    property string help
    default property alias content: block.data

    spacing: 8
    Layout.fillWidth: true

    TwLabel {
        objectName: "label"
        visible: root.label !== ""
        text: root.label
    }
    Rectangle {
        objectName: "block"
        implicitWidth: block.implicitWidth
        implicitHeight: block.implicitHeight + 8
        radius: 14
        color: TwColor.surfaceGroup
        Layout.fillWidth: true

        ColumnLayout {
            id: block
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.topMargin: 4
            spacing: 0
        }
    }
    TwHelp {
        objectName: "help"
        visible: root.help !== ""
        text: root.help
    }
}
