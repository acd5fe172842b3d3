import QtQuick

// Text of the panel: the panel's default font and colour, and never markup, since names that
// come from the network (hosts, peers) are shown through it.
Text {
    color: TwColor.textPrimary
    font: TwFont.body
    textFormat: Text.PlainText
}
