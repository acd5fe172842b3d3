import QtQuick
import QtQuick.Layouts

Rectangle {
    implicitHeight: 1
    color: TwColor.divider
    Layout.fillWidth: true
}
