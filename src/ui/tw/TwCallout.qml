import QtQuick
import QtQuick.Layouts

Rectangle {
    id: root

    property string text

    implicitWidth: row.implicitWidth + 24
    implicitHeight: row.implicitHeight + 20
    radius: 10
    color: TwColor.warningSoft
    Layout.fillWidth: true

    Accessible.role: Accessible.AlertMessage
    Accessible.name: root.text

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 10

        TwSymbol {
            name: "exclamationmark.triangle.fill"
            size: 13
            color: TwColor.warning
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 1
            Accessible.ignored: true
        }
        TwText {
            text: root.text
            font: TwFont.rowSubtitle
            color: TwColor.textPrimary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Accessible.ignored: true
        }
    }
}
