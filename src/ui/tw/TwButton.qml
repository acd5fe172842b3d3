import QtQuick

// A capsule button in one of four kinds: standard, primary, quiet, danger.
Item {
    id: root

    property string text
    property string kind: "standard"
    signal clicked()

    // The pointer is over the button.
    readonly property bool hover: mouse.containsMouse && inCapsule(mouse.mouseX, mouse.mouseY)
    readonly property bool hovering: enabled && hover
    readonly property bool pressed: enabled && mouse.pressed && inCapsule(mouse.mouseX, mouse.mouseY)
    // Only hover changes fade; a press shows at once.
    property real hoverProgress: hovering ? 1 : 0
    Behavior on hoverProgress { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }

    readonly property color restFill: {
        switch (kind) {
        case "primary": return TwColor.accent
        case "quiet": return TwColor.clear
        default: return TwColor.surfaceControl
        }
    }
    readonly property color hoverFill: kind === "primary" ? TwColor.accent : TwColor.surfaceHover
    readonly property color pressedFill: kind === "primary"
        ? Qt.rgba(TwColor.accent.r, TwColor.accent.g, TwColor.accent.b, TwColor.accent.a * 0.85)
        : TwColor.surfacePressed
    readonly property color fill: pressed ? pressedFill
        : hoverProgress <= 0 ? restFill
        : hoverProgress >= 1 ? hoverFill
        : TwColor.mix(restFill, hoverFill, hoverProgress)
    readonly property color textColor: {
        switch (kind) {
        case "primary": return TwColor.onAccent
        case "quiet": return TwColor.textSecondary
        case "danger": return TwColor.negative
        default: return TwColor.textPrimary
        }
    }
    readonly property bool outlined: kind === "standard" || kind === "danger"
    readonly property real sidePadding: kind === "quiet" ? 8 : 12

    // The capsule, not its bounding box, takes the clicks.
    function inCapsule(x, y) {
        const r = height / 2
        const cx = Math.min(Math.max(x, r), width - r)
        const dx = x - cx, dy = y - r
        return x >= 0 && x <= width && dx * dx + dy * dy <= r * r
    }

    implicitWidth: label.implicitWidth + 2 * sidePadding
    implicitHeight: kind === "quiet" ? 26 : 28
    opacity: enabled ? 1 : 0.45

    activeFocusOnTab: true
    Keys.onSpacePressed: if (enabled) root.clicked()
    Keys.onReturnPressed: if (enabled) root.clicked()
    Keys.onEnterPressed: if (enabled) root.clicked()

    Accessible.role: Accessible.Button
    Accessible.name: root.text
    Accessible.onPressAction: if (enabled) root.clicked()

    Rectangle {
        objectName: "capsule"
        anchors.fill: parent
        radius: height / 2
        color: root.fill
        border.width: root.outlined ? 1 : 0
        border.color: TwColor.strokeControl
    }
    TwFocusRing {
        objectName: "focusRing"
        visible: root.activeFocus
        controlRadius: root.height / 2
    }
    TwText {
        id: label
        objectName: "label"
        anchors.centerIn: parent
        text: root.text
        font: TwFont.control
        color: root.textColor
        maximumLineCount: 1
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: (event) => { if (root.inCapsule(event.x, event.y)) root.clicked() }
    }
}
