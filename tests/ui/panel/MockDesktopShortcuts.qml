import QtQuick

// The desktop's shortcut source as the shortcut rows read it (DesktopShortcuts), recording
// what the rows ask of it.
QtObject {
    property string mode: "grab"
    property var triggers: ({})
    property bool canConfigure: false
    property var copied: []
    property int configured: 0
    function command(kind) {
        return { otherMac: "twinhollowctl mode other", thisMac: "twinhollowctl mode this",
                 separate: "twinhollowctl mode separate" }[kind] || ""
    }
    function copyCommand(kind) { copied = copied.concat([kind]) }
    function configure() { configured++ }
}
