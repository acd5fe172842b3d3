import QtQuick

TwText {
    font: TwFont.sectionLabel
    color: TwColor.textSecondary
    leftPadding: 4
    rightPadding: 4
}
