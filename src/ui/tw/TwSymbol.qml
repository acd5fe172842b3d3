import QtQuick

// The handful of symbols the panel uses, drawn as our own vector shapes in a square of `size`.
// Cut-outs (the check in the circle, the mark in the triangle) are transparent, as the
// symbols they stand for are.
Canvas {
    id: root

    property string name
    property color color: TwColor.textPrimary
    property real size: 13

    implicitWidth: size
    implicitHeight: size
    width: implicitWidth
    height: implicitHeight
    antialiasing: true

    onNameChanged: requestPaint()
    onColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const s = Math.min(width, height)
        ctx.translate((width - s) / 2, (height - s) / 2)
        ctx.scale(s / 20, s / 20)          // every symbol is drawn in a 20 x 20 grid
        ctx.fillStyle = root.color
        ctx.strokeStyle = root.color
        ctx.lineCap = "round"
        ctx.lineJoin = "round"
        switch (root.name) {
        case "checkmark.circle.fill":
            ctx.beginPath()
            ctx.arc(10, 10, 9.5, 0, 2 * Math.PI)
            ctx.fill()
            ctx.globalCompositeOperation = "destination-out"
            ctx.lineWidth = 2.2
            ctx.beginPath()
            ctx.moveTo(5.8, 10.4)
            ctx.lineTo(8.7, 13.3)
            ctx.lineTo(14.4, 6.9)
            ctx.stroke()
            break
        case "exclamationmark.triangle.fill":
            ctx.lineWidth = 2.4
            ctx.beginPath()
            ctx.moveTo(10, 1.9)
            ctx.lineTo(18.8, 17.6)
            ctx.lineTo(1.2, 17.6)
            ctx.closePath()
            ctx.fill()
            ctx.stroke()
            ctx.globalCompositeOperation = "destination-out"
            ctx.lineWidth = 2.1
            ctx.beginPath()
            ctx.moveTo(10, 7.2)
            ctx.lineTo(10, 11.9)
            ctx.stroke()
            ctx.beginPath()
            ctx.arc(10, 15.0, 1.25, 0, 2 * Math.PI)
            ctx.fill()
            break
        case "checkmark":
            ctx.lineWidth = 2.2
            ctx.beginPath()
            ctx.moveTo(3.5, 10.5)
            ctx.lineTo(8, 15)
            ctx.lineTo(16.5, 4.8)
            ctx.stroke()
            break
        case "chevron.up.chevron.down":
            ctx.lineWidth = 2.4
            ctx.beginPath()
            ctx.moveTo(5.5, 7.5)
            ctx.lineTo(10, 3)
            ctx.lineTo(14.5, 7.5)
            ctx.moveTo(5.5, 12.5)
            ctx.lineTo(10, 17)
            ctx.lineTo(14.5, 12.5)
            ctx.stroke()
            break
        }
    }
}
