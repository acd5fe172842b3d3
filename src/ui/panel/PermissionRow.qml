import QtQuick
import QtQuick.Layouts
import Twinhollow.Tw

TwRow {
    id: root

    property string title
    property bool granted
    signal action()

    leading: RowLayout {
        spacing: 12
        Item {
            implicitWidth: 20
            implicitHeight: 20
            Accessible.role: Accessible.Graphic
            Accessible.name: root.granted ? qsTr("Granted") : qsTr("Not granted")
            TwSymbol {
                objectName: "symbol"
                anchors.centerIn: parent
                size: 15
                name: root.granted ? "checkmark.circle.fill" : "exclamationmark.triangle.fill"
                color: root.granted ? TwColor.positive : TwColor.warning
            }
        }
        TwText {
            text: root.title
            font: TwFont.rowTitle
        }
    }
    trailing: TwButton {
        objectName: "grant"
        visible: !root.granted
        text: qsTr("Grant access")
        onClicked: root.action()
    }
}
