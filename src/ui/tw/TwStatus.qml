import QtQuick
import QtQuick.Layouts

// A coloured dot and a line of status text; the dot sits on the text's first baseline,
// its bottom 0.5 below it.
Item {
    id: root

    property string text
    property string kind: "idle" // positive, warning, idle

    readonly property color dotColor: {
        switch (kind) {
        case "positive": return TwColor.positive
        case "warning": return TwColor.warning
        default: return TwColor.textTertiary
        }
    }

    implicitWidth: 14 + label.implicitWidth
    implicitHeight: Math.max(label.implicitHeight, dot.y + dot.height)
    baselineOffset: label.baselineOffset
    Layout.fillWidth: true

    Rectangle {
        id: dot
        objectName: "dot"
        width: 8
        height: 8
        radius: 4
        y: Math.max(0, label.baselineOffset - 7.5)
        color: root.dotColor
    }

    TwText {
        id: label
        x: 14
        width: Math.max(0, root.width - 14)
        text: root.text
        font: TwFont.rowSubtitle
        color: TwColor.textSecondary
        wrapMode: Text.Wrap
    }
}
