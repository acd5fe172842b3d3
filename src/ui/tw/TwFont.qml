pragma Singleton
import QtQuick

// Font tokens. Sizes are given in logical pixels (the points of the design); fonts take
// point sizes, at the 96 dpi that Qt reports for logical pixels.
QtObject {
    readonly property real toPoints: 0.75
    readonly property string family: Qt.application.font.family
    readonly property string monoFamily: "monospace"

    function make(px, weight, mono, tracking) {
        const f = Qt.font({ family: mono ? monoFamily : family,
                            weight: weight === undefined ? Font.Normal : weight,
                            styleHint: mono ? Font.Monospace : Font.AnyStyle })
        f.pointSize = px * toPoints // set apart: Qt.font() rounds the size to whole points
        if (tracking !== undefined)
            f.letterSpacing = tracking
        return f
    }

    readonly property font panelTitle: make(15, Font.DemiBold)
    readonly property font rowTitle: make(13.5, Font.Medium)
    readonly property font rowSubtitle: make(12)
    readonly property font sectionLabel: make(12, Font.Medium)
    readonly property font body: make(13)
    readonly property font caption: make(11, Font.Medium)
    // No rounded face is installed with the desktop fonts; the default face stands in.
    readonly property font keycap: make(12.5, Font.DemiBold)

    // The fixed system-font sizes that the controls use outside the token table.
    readonly property font control: make(12.5, Font.Medium)
    readonly property font pairingCode: make(30, Font.Bold, true, 3)
    readonly property font codeField: make(15, Font.Medium, true, 2)
}
