import QtQuick
import QtQuick.Layouts

// A row of a section: leading content, a flexible space, trailing content; at least 44 high.
// With `title` set the leading content is that title.
Item {
    id: root

    property string title
    property alias leading: leadingSlot.data
    property alias trailing: trailingSlot.data

    implicitWidth: row.implicitWidth + 32
    implicitHeight: Math.max(44, row.implicitHeight + 16)
    Layout.fillWidth: true

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        TwText {
            objectName: "title"
            visible: root.title !== ""
            text: root.title
            font: TwFont.rowTitle
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        RowLayout {
            id: leadingSlot
            visible: root.title === ""
            spacing: 8
            Layout.fillWidth: true
            // A layout grows no wider than its children would; the slot must, so that the
            // trailing content sits at the row's right edge whatever the leading content is.
            Layout.maximumWidth: Number.POSITIVE_INFINITY
        }
        RowLayout {
            id: trailingSlot
            spacing: 8
        }
    }
}
