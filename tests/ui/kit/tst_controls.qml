import QtQuick
import QtTest
import Twinhollow.Tw

Item {
    id: top
    width: 400
    height: 400

    TwButton { id: standard; x: 10; y: 10; text: "Change" }
    TwButton { id: primary; x: 10; y: 50; kind: "primary"; text: "Pair" }
    TwButton { id: quiet; x: 10; y: 90; kind: "quiet"; text: "Quit" }
    TwButton { id: disabled; x: 10; y: 130; text: "Change"; enabled: false }
    TwButton { id: longButton; x: 10; y: 170; text: "A rather long title for a button" }

    TwToggle {
        id: toggle
        x: 300; y: 10
        text: "Launch at login"
        onToggled: (value) => checked = value
    }

    TwSegmented {
        id: segmented
        x: 10; y: 220; width: 300
        options: [{ value: "separate", label: "Separate" }, { value: "thisMac", label: "This Mac" },
                  { value: "peer", label: "A peer with a very long name indeed" }]
        selection: "separate"
        onActivated: (value) => selection = value
    }

    TwPopupButton {
        id: popup
        x: 10; y: 270
        options: [{ value: "a", label: "Studio" }, { value: "b", label: "Office" }]
        selection: "b"
        onActivated: (value) => selection = value
    }

    SignalSpy { id: clicks; signalName: "clicked" }
    SignalSpy { id: segmentSpy; target: segmented; signalName: "activated" }
    SignalSpy { id: toggleSpy; target: toggle; signalName: "toggled" }
    SignalSpy { id: popupSpy; target: popup; signalName: "activated" }

    TestCase {
        name: "TwControls"
        when: windowShown

        // A real pointer moves onto a control before it clicks; hover tracking relies on that.
        function click(item, x, y) {
            if (x === undefined) { x = item.width / 2; y = item.height / 2 }
            mouseMove(item, x, y)
            mouseClick(item, x, y)
        }

        function init() {
            mouseMove(top, 390, 390)
            tryCompare(standard, "hoverProgress", 0)
            clicks.clear()
            segmentSpy.clear()
            toggleSpy.clear()
            popupSpy.clear()
        }

        // Keyboard

        function test_keys_activateFocusedButtonAndToggle_data() {
            return [
                { tag: "button, Return", control: "button", key: Qt.Key_Return },
                { tag: "button, Enter", control: "button", key: Qt.Key_Enter },
                { tag: "button, Space", control: "button", key: Qt.Key_Space },
                { tag: "toggle, Return", control: "toggle", key: Qt.Key_Return },
                { tag: "toggle, Space", control: "toggle", key: Qt.Key_Space },
            ]
        }
        function test_keys_activateFocusedButtonAndToggle(data) {
            const item = data.control === "button" ? standard : toggle
            const spy = data.control === "button" ? clicks : toggleSpy
            clicks.target = standard
            const ring = findChild(item, "focusRing")
            compare(ring.visible, false)
            item.forceActiveFocus()
            compare(ring.visible, true)
            keyClick(data.key)
            compare(spy.count, 1)
            item.focus = false
            compare(ring.visible, false)
        }

        function test_keys_disabledButton_notInTabChainAndInert() {
            standard.forceActiveFocus()
            for (let i = 0; i < 12; ++i) {
                keyClick(Qt.Key_Tab)
                verify(!disabled.activeFocus)
            }
            clicks.target = disabled
            disabled.forceActiveFocus()
            keyClick(Qt.Key_Space)
            compare(clicks.count, 0)
        }

        // The focus ring is the accent, light and dark, outside the control's edge.
        function test_focusRing_accentOutsideEdge_data() {
            return [{ tag: "light", dark: false }, { tag: "dark", dark: true }]
        }
        function test_focusRing_accentOutsideEdge(data) {
            TwColor.dark = data.dark
            primary.forceActiveFocus()
            const ring = findChild(primary, "focusRing")
            verify(ring.visible)
            verify(Qt.colorEqual(ring.border.color, TwColor.accent))
            compare(ring.width, primary.width + 6)
            compare(ring.height, primary.height + 6)
            TwColor.dark = false
        }

        // The arrows move the ring and choose nothing; Return or Space choose under it.
        function test_keys_segmented_arrowsMoveReturnChooses() {
            segmented.selection = "thisMac"
            segmented.forceActiveFocus()
            compare(segmented.currentIndex, 1)
            verify(findChild(findChild(segmented, "segment1"), "focusRing").visible)
            keyClick(Qt.Key_Right)
            keyClick(Qt.Key_Right)            // stops at the last segment
            compare(segmented.currentIndex, 2)
            verify(findChild(findChild(segmented, "segment2"), "focusRing").visible)
            verify(!findChild(findChild(segmented, "segment1"), "focusRing").visible)
            compare(segmentSpy.count, 0)
            keyClick(Qt.Key_Return)
            compare(segmentSpy.count, 1)
            compare(segmentSpy.signalArguments[0][0], "peer")
            keyClick(Qt.Key_Left)
            keyClick(Qt.Key_Left)
            keyClick(Qt.Key_Left)
            compare(segmented.currentIndex, 0)
            keyClick(Qt.Key_Space)
            compare(segmentSpy.signalArguments[1][0], "separate")
            segmented.selection = "separate"
        }

        function test_keys_popup_arrowsChooseSpaceOpensMenu() {
            popup.selection = "b"
            popup.forceActiveFocus()
            verify(findChild(popup, "focusRing").visible)
            keyClick(Qt.Key_Up)
            compare(popup.selection, "a")
            keyClick(Qt.Key_Up)               // no option before the first
            compare(popupSpy.count, 1)
            keyClick(Qt.Key_Down)
            compare(popup.selection, "b")
            keyClick(Qt.Key_Space)
            tryCompare(popup, "menuOpen", true)
            compare(popup.menu.currentIndex, 1)
            keyClick(Qt.Key_Up)
            keyClick(Qt.Key_Return)
            tryCompare(popup, "menuOpen", false)
            compare(popup.selection, "a")
            tryVerify(() => popup.activeFocus)
            keyClick(Qt.Key_Return)
            tryCompare(popup, "menuOpen", true)
            keyClick(Qt.Key_Escape)
            tryCompare(popup, "menuOpen", false)
            compare(popup.selection, "a")
            popup.selection = "b"
        }

        function test_button_disabled_halfOpaqueAndNeverHoverOrPressed() {
            compare(disabled.opacity, 0.45)
            clicks.target = disabled
            mouseMove(disabled, 10, 10)
            mousePress(disabled, 10, 10)
            verify(Qt.colorEqual(disabled.fill, TwColor.surfaceControl))
            mouseRelease(disabled, 10, 10)
            compare(clicks.count, 0)
            compare(standard.opacity, 1)
        }

        function test_button_standard_hoverThenPressedFills() {
            verify(Qt.colorEqual(standard.fill, TwColor.surfaceControl))
            mouseMove(standard, 20, 14)
            tryVerify(() => Qt.colorEqual(standard.fill, TwColor.surfaceHover), 1000)
            mousePress(standard, 20, 14)
            verify(Qt.colorEqual(standard.fill, TwColor.surfacePressed))
            clicks.target = standard
            mouseRelease(standard, 20, 14)
            compare(clicks.count, 1)
            mouseMove(top, 390, 390)
            tryVerify(() => Qt.colorEqual(standard.fill, TwColor.surfaceControl), 1000)
        }

        function test_button_primary_pressedIsAccentAt85_hoverUnchanged() {
            mouseMove(primary, 15, 14)
            wait(200)
            verify(Qt.colorEqual(primary.fill, TwColor.accent))
            mousePress(primary, 15, 14)
            compare(primary.fill.a.toFixed(2), "0.85")
            compare(primary.fill.r, TwColor.accent.r)
            mouseRelease(primary, 15, 14)
            verify(Qt.colorEqual(primary.textColor, TwColor.onAccent))
        }

        function test_button_quiet_noFillNoOutlineSmaller() {
            compare(quiet.fill.a, 0)
            compare(findChild(quiet, "capsule").border.width, 0)
            compare(quiet.height, 26)
            compare(quiet.width, findChild(quiet, "label").implicitWidth + 16)
            compare(standard.height, 28)
            compare(standard.width, findChild(standard, "label").implicitWidth + 24)
        }

        function test_button_longTitle_widensButton() {
            const label = findChild(longButton, "label")
            compare(label.truncated, false)
            compare(longButton.width, label.implicitWidth + 24)
        }

        function test_button_capsuleIsHitArea() {
            clicks.target = standard
            click(standard, 1, 1)           // outside the rounded end
            compare(clicks.count, 0)
            click(standard, standard.width / 2, standard.height / 2)
            compare(clicks.count, 1)
        }

        function test_toggle_on_knobRightAndAccentTrack() {
            toggle.checked = false
            const knob = findChild(toggle, "knob"), track = findChild(toggle, "track")
            tryCompare(knob, "x", 2)
            click(toggle)
            compare(toggle.checked, true)
            verify(knob.x < 18)                   // still sliding
            tryCompare(knob, "x", 18, 1000)
            tryVerify(() => Qt.colorEqual(track.color, TwColor.accent), 1000)
            click(toggle)
            compare(toggle.checked, false)
            tryCompare(knob, "x", 2, 1000)
            tryVerify(() => Qt.colorEqual(track.color, TwColor.toggleOff), 1000)
        }

        function test_segmented_click_reportsValueAndSlidesThumb() {
            const thumb = findChild(segmented, "thumb")
            const target = findChild(segmented, "segment1")
            tryCompare(thumb, "x", findChild(segmented, "segment0").x)
            click(target)
            compare(segmentSpy.count, 1)
            compare(segmentSpy.signalArguments[0][0], "thisMac")
            compare(segmented.selectedIndex, 1)
            tryCompare(thumb, "x", target.x, 1000)
            verify(Qt.colorEqual(findChild(target, "label").color, TwColor.textPrimary))
            verify(Qt.colorEqual(findChild(findChild(segmented, "segment0"), "label").color, TwColor.textSecondary))
        }

        function test_segmented_clickSelected_writesSameValueAgain() {
            segmented.selection = "separate"
            click(findChild(segmented, "segment0"))
            compare(segmentSpy.count, 1)
            compare(segmentSpy.signalArguments[0][0], "separate")
        }

        function test_segmented_selectionMatchingNothing_noThumbNoHighlight() {
            segmented.selection = "nothing"
            compare(segmented.selectedIndex, -1)
            compare(findChild(segmented, "thumb").visible, false)
            for (let i = 0; i < 3; ++i)
                verify(Qt.colorEqual(findChild(findChild(segmented, "segment" + i), "label").color, TwColor.textSecondary))
            segmented.selection = "separate"
        }

        function test_segmented_longLabel_truncatedAtEnd() {
            const label = findChild(findChild(segmented, "segment2"), "label")
            compare(label.elide, Text.ElideRight)
            compare(label.truncated, true)
        }

        function test_segmented_tooltip_isLabelAsPlainText() {
            segmented.options = [{ value: "a", label: "<b>Studio</b>" }, { value: "b", label: "Office" }]
            const tip = findChild(findChild(segmented, "segment0"), "tooltip")
            compare(tip.text, "<b>Studio</b>")
            compare(tip.contentItem.textFormat, Text.PlainText)
            segmented.options = [{ value: "separate", label: "Separate" }, { value: "thisMac", label: "This Mac" },
                                 { value: "peer", label: "A peer with a very long name indeed" }]
        }

        function test_segmented_disabled_halfOpaqueAndInert() {
            segmented.enabled = false
            compare(segmented.opacity, 0.45)
            click(findChild(segmented, "segment2"))
            compare(segmentSpy.count, 0)
            segmented.enabled = true
        }

        function test_popup_title_isSelectedLabel() {
            compare(findChild(popup, "title").text, "Office")
            popup.selection = "a"
            compare(findChild(popup, "title").text, "Studio")
        }

        function test_popup_menu_checksSelectedAndChoosingReportsValue() {
            popup.selection = "b"
            click(popup)
            tryCompare(popup, "menuOpen", true)
            compare(popup.menu.currentIndex, -1)    // no keyboard highlight under the pointer
            const first = findChild(popup.menu.contentItem, "menuItem0"), second = findChild(popup.menu.contentItem, "menuItem1")
            compare(findChild(first, "checkmark").visible, false)
            compare(findChild(second, "checkmark").visible, true)
            click(first)
            compare(popup.selection, "a")
            tryCompare(popup, "menuOpen", false)
        }

        function test_popup_selectionMatchingNothing_emptyTitleNoCheckmark() {
            popup.selection = "gone"
            compare(findChild(popup, "title").text, "")
            click(popup)
            tryCompare(popup, "menuOpen", true)
            compare(findChild(findChild(popup.menu.contentItem, "menuItem0"), "checkmark").visible, false)
            compare(findChild(findChild(popup.menu.contentItem, "menuItem1"), "checkmark").visible, false)
            keyClick(Qt.Key_Escape)
            tryCompare(popup, "menuOpen", false)
            popup.selection = "b"
        }
    }
}
