import QtQuick
import QtQuick.Layouts

// Reaches 4 into the space above and below it.
Item {
    id: root

    property string leading
    property alias trailing: trailingSlot.data

    implicitWidth: row.implicitWidth + 12
    implicitHeight: Math.max(0, row.implicitHeight - 8)
    Layout.fillWidth: true

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 4
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter

        TwText {
            text: root.leading
            font: TwFont.caption
            color: TwColor.textSecondary
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        RowLayout {
            id: trailingSlot
        }
    }
}
