pragma Singleton
import QtQuick

// Colour tokens. Every colour of the panel comes from here; `dark` picks the column and is
// kept in step with the desktop's colour scheme by whoever owns the engine.
QtObject {
    id: root

    property bool dark: false

    function tw(darkColor, lightColor) { return root.dark ? darkColor : lightColor }
    function rgb(r, g, b, a) { return Qt.rgba(r / 255, g / 255, b / 255, a === undefined ? 1 : a) }
    function white(a) { return Qt.rgba(1, 1, 1, a) }
    function black(a) { return Qt.rgba(0, 0, 0, a) }

    readonly property color surfaceGroup: tw(white(0.05), white(0.6))
    readonly property color surfaceControl: tw(white(0.08), black(0.05))
    readonly property color surfaceHover: tw(white(0.12), black(0.08))
    readonly property color surfacePressed: tw(white(0.16), black(0.11))
    readonly property color keycap: tw(white(0.07), black(0.045))
    readonly property color field: tw(white(0.06), white(1.0))
    readonly property color strokeControl: tw(white(0.14), black(0.10))
    readonly property color divider: tw(white(0.08), black(0.07))
    readonly property color textPrimary: tw(rgb(242, 242, 245), rgb(28, 28, 33))
    readonly property color textSecondary: tw(rgb(169, 169, 180), rgb(95, 95, 105))
    readonly property color textTertiary: tw(rgb(117, 117, 127), rgb(142, 142, 150))
    readonly property color accent: tw(rgb(184, 176, 255), rgb(107, 92, 231))
    readonly property color onAccent: tw(rgb(29, 26, 58), white(1.0))
    readonly property color toggleOff: tw(white(0.16), black(0.12))
    readonly property color positive: tw(rgb(127, 220, 164), rgb(23, 118, 63))
    readonly property color warning: tw(rgb(243, 194, 122), rgb(154, 90, 0))
    readonly property color warningSoft: tw(rgb(243, 194, 122, 0.14), rgb(154, 90, 0, 0.10))
    readonly property color negative: tw(rgb(255, 155, 146), rgb(196, 50, 43))

    // The popover's own material, which the tray panel has to paint itself.
    readonly property color panelBackground: tw(rgb(40, 40, 44), rgb(236, 236, 239))
    readonly property color panelOutline: tw(white(0.12), black(0.14))

    // Fixed colours the controls use besides the tokens (knob, shadows).
    readonly property color knob: white(1.0)
    function shadow(a) { return black(a) }
    readonly property color clear: "transparent"

    // Mixes two colours; t = 0 gives `a`, t = 1 gives `b`.
    function mix(a, b, t) {
        return Qt.rgba(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t,
                       a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t)
    }
}
