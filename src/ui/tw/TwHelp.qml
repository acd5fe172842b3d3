import QtQuick
import QtQuick.Layouts

TwText {
    font: TwFont.rowSubtitle
    color: TwColor.textSecondary
    wrapMode: Text.Wrap
    horizontalAlignment: Text.AlignLeft
    leftPadding: 4
    rightPadding: 4
    Layout.fillWidth: true
}
