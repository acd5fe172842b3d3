import QtQuick
import QtQuick.Layouts

Rectangle {
    id: root

    // Content of the 36 x 36 tile; it centres itself with anchors.centerIn: parent.
    property alias icon: tile.data
    property string title
    property string statusText   // no status when empty
    property string statusKind: "idle"

    implicitWidth: row.implicitWidth + 32
    implicitHeight: row.implicitHeight + 24
    radius: 14
    color: TwColor.surfaceGroup
    Layout.fillWidth: true

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        spacing: 12

        Rectangle {
            id: tile
            implicitWidth: 36
            implicitHeight: 36
            radius: 10
            color: TwColor.surfaceControl
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true

            TwText {
                objectName: "title"
                text: root.title
                font: TwFont.panelTitle
                Layout.fillWidth: true
            }
            TwStatus {
                objectName: "status"
                visible: root.statusText !== ""
                text: root.statusText
                kind: root.statusKind
            }
        }
    }
}
