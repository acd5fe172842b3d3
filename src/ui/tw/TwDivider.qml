import QtQuick
import QtQuick.Layouts

// Reaches 4 beyond its container on either side.
Item {
    implicitHeight: 1
    Layout.fillWidth: true

    Rectangle {
        objectName: "bar"
        x: -4
        width: parent.width + 8
        height: 1
        color: TwColor.divider
    }
}
