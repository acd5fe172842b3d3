import QtQuick
import QtQuick.Controls.Basic

// Segments over `options` ([{ value, label }]); the one whose value equals `selection` lies on
// the single sliding thumb. A click reports the value through activated(); the owner stores it.
// From the keyboard the arrows move a ring over the segments and Return or Space chooses the
// one under it: a choice may do much (close the panel), so moving alone chooses nothing.
Rectangle {
    id: root

    property var options: []
    property var selection
    signal activated(var value)

    readonly property int selectedIndex: {
        for (let i = 0; i < options.length; ++i) {
            if (options[i].value === selection)
                return i
        }
        return -1
    }
    // The segment under the keyboard's ring.
    property int currentIndex: -1
    readonly property real segmentWidth: options.length > 0
        ? (width - 6 - 2 * (options.length - 1)) / options.length : 0

    implicitWidth: {
        let w = 6 + 2 * Math.max(0, options.length - 1)
        for (let i = 0; i < segments.count; ++i)
            w += segments.itemAt(i) ? segments.itemAt(i).naturalWidth : 0
        return w
    }
    implicitHeight: 32
    radius: height / 2
    color: TwColor.surfaceControl
    border.width: 1
    border.color: TwColor.strokeControl
    opacity: enabled ? 1 : 0.45

    activeFocusOnTab: true
    onActiveFocusChanged: if (activeFocus) currentIndex = Math.max(0, selectedIndex)
    function chooseCurrent() {
        if (enabled && currentIndex >= 0 && currentIndex < options.length)
            activated(options[currentIndex].value)
    }
    Keys.onLeftPressed: currentIndex = Math.max(0, currentIndex - 1)
    Keys.onRightPressed: currentIndex = Math.min(options.length - 1, currentIndex + 1)
    Keys.onSpacePressed: chooseCurrent()
    Keys.onReturnPressed: chooseCurrent()
    Keys.onEnterPressed: chooseCurrent()

    Item {
        id: thumb
        objectName: "thumb"
        visible: root.selectedIndex >= 0
        x: 3 + Math.max(0, root.selectedIndex) * (root.segmentWidth + 2)
        y: 3
        width: root.segmentWidth
        height: 26
        // Slides only between two segments; it appears in place when a selection first matches.
        Behavior on x { enabled: thumb.visible; NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }

        // The shadow of a translucent thumb is as faint as the thumb itself.
        Rectangle {
            y: 1
            width: parent.width; height: parent.height; radius: height / 2
            color: TwColor.shadow(0.25 * TwColor.surfacePressed.a)
        }
        Rectangle {
            width: parent.width; height: parent.height; radius: height / 2
            color: TwColor.surfacePressed
        }
    }

    Repeater {
        id: segments
        model: root.options
        delegate: Item {
            id: segment
            required property var modelData
            required property int index
            readonly property bool selected: index === root.selectedIndex
            readonly property real naturalWidth: label.implicitWidth + 16

            objectName: "segment" + index
            x: 3 + index * (root.segmentWidth + 2)
            y: 3
            width: root.segmentWidth
            height: 26

            Accessible.role: Accessible.RadioButton
            Accessible.name: modelData.label
            Accessible.checkable: true
            Accessible.checked: selected
            Accessible.selected: selected
            Accessible.onPressAction: if (root.enabled) root.activated(modelData.value)

            // Its own tooltip, so that a peer's name is shown as plain text there too.
            ToolTip {
                id: tip
                objectName: "tooltip"
                text: segment.modelData.label
                visible: mouse.containsMouse
                delay: 600
                contentItem: TwText {
                    text: tip.text
                    font: TwFont.rowSubtitle
                }
                background: Rectangle {
                    radius: 5
                    color: TwColor.panelBackground
                    border.width: 1
                    border.color: TwColor.panelOutline
                }
            }

            TwFocusRing {
                objectName: "focusRing"
                anchors.margins: 0
                visible: root.activeFocus && segment.index === root.currentIndex
                controlRadius: height / 2
                radius: height / 2
            }
            TwText {
                id: label
                objectName: "label"
                anchors.fill: parent
                leftPadding: 8
                rightPadding: 8
                text: segment.modelData.label
                font: TwFont.control
                color: segment.selected ? TwColor.textPrimary : TwColor.textSecondary
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            MouseArea {
                id: mouse
                anchors.fill: parent
                hoverEnabled: true
                onClicked: root.activated(segment.modelData.value)
            }
        }
    }
}
